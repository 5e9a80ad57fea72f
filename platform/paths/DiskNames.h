#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace platform::paths {

// File names are bytes. A name that is valid UTF-8 is that text; any other
// (copied from an 8-bit system) is read as Windows-1252, the code page the
// table's own 8-bit texts use, with the five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the control characters of the
// same number. Every byte thus stands for one character and back, so a
// shown name, once stored as UTF-8, still leads to the file.

// The text of one name's bytes (no "/" in it).
QString ShownName(QByteArrayView bytes);

// The text of a path's bytes, decided per component: a directory whose name
// is not UTF-8 may hold names that are.
QString ShownPath(QByteArrayView bytes);

// The Windows-1252 bytes of a name, if every character has one and the
// bytes differ from its UTF-8 form (so never for plain ASCII).
std::optional<QByteArray> Cp1252Bytes(QStringView name);

// What the caller will open: a spelling naming something else (a dangling
// link, a file where a directory is wanted) does not hide the other.
enum class Wanted { Any, Directory, File };

// The bytes to open for a stored path text. Each component is tried as its
// UTF-8 bytes first, then as its Windows-1252 bytes, and the first
// combination naming an existing entry of the wanted kind wins (links are
// followed). The UTF-8 form is tried whole first, so a path that exists as
// UTF-8 costs one stat (plain ASCII none); when nothing fits the UTF-8 form
// is returned, and opening it fails as it would have.
QByteArray DiskPath(const QString& text, Wanted wanted = Wanted::Any);

}  // namespace platform::paths
