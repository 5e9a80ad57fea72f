#pragma once

// How text is kept in the file and measured against a field's length.
#include <QString>

#include <optional>

namespace platform::dao {

// Text as stored: UTF-8, or else the Windows-1252 bytes that files written on
// 8-bit systems hold. Decoding never loses a byte to U+FFFD.
QString DecodeText(const char* p, int n);

// Characters as a person counts them (code points, not UTF-16 units).
qsizetype CharCount(const QString& s);

// TEXT(50), VARCHAR(50), NVARCHAR (50) ...: the field holds at most 50
// characters. No length: no limit.
std::optional<qsizetype> DeclaredLength(const char* declared);

}  // namespace platform::dao
