/*
 * Reads directories into lists of names fit to show and turns failed system calls into the
 * program's error numbers. AbsoluteDir gives a typed path its clean absolute form, DiskPath
 * supplies the bytes for the system calls, and ReadEntries turns the names it finds back into text
 * through DisplayName. ReadEntries keeps the order of the disk, so a caller that wants sorted rows
 * runs SortForPeople on the result.
 */
#include "platform/toolkit/FsNames.h"

#include <QCollator>
#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Error.h"
#include "platform/paths/DiskNames.h"

namespace platform {

int ErrorNumberForErrno(int error)
{
    switch (error) {
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH: return errnum::DeviceUnavailable;
    case EIO:
    case ENOMEDIUM:
    case EMEDIUMTYPE:
    case EUCLEAN: return errnum::DiskNotReady;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return errnum::PathNotFound;
    case EINVAL:
    case EFAULT: return errnum::IllegalFunctionCall;
    case EACCES:
    case EPERM: return errnum::PermissionDenied;
    default: return errnum::PathFileAccess;
    }
}

QString DisplayName(const char* name, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    // Printable ASCII needs no decoding and takes the short way out. A tab (0x09), DEL or a byte
    // of 0x80 and up fails the test and goes through ShownName and the replacement loop.
    const bool plain = std::all_of(bytes, bytes + length,
                                   [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
    if (plain) return QString::fromLatin1(name, static_cast<qsizetype>(length));
    QString s = paths::ShownName(QByteArrayView(name, static_cast<qsizetype>(length)));
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar::ReplacementCharacter;
    return s;
}

QString WorkingDir()
{
    // QDir::currentPath would turn a directory name that is not UTF-8 into
    // U+FFFD, and nothing below it could be opened again.
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer is too small, so it doubles (4096, then 8192) and the call is
        // repeated; another error would not go away by retrying.
        if (errno != ERANGE) return QDir::cleanPath(QDir::currentPath());
        buffer.resize(buffer.size() * 2);
    }
    return QDir::cleanPath(paths::ShownPath(QByteArrayView(buffer.data())));
}

QString AbsoluteDir(const QString& text)
{
    if (text.isEmpty()) throw Error("empty path", errnum::IllegalFunctionCall);
    if (text.startsWith(QLatin1Char('/'))) return QDir::cleanPath(text);
    // With "/home" as working directory, "../srv" becomes "/srv". The ".." is resolved in the text
    // alone, without following links; from the root, the doubled "/" is cleaned away too.
    return QDir::cleanPath(WorkingDir() + QLatin1Char('/') + text);
}

bool IsDirectory(const QString& path)
{
    struct stat st {};
    // stat follows links, so a link to a directory counts as one. Any failure, a lack of
    // permission included, gives false.
    return stat(paths::DiskPath(path, paths::Wanted::Directory).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Closes the directory on every way out of ReadEntries, throws included; unique_ptr does not call
// it for a null pointer.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Takes the error code by value, because building the message may itself change errno.
[[noreturn]] void ThrowErrno(const QString& dir, int error)
{
    throw Error(QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(error))).toStdString(),
                ErrorNumberForErrno(error));
}

}  // namespace

QStringList ReadEntries(const QString& dir, EntryKind kind, const NameFilter* filter)
{
    const QByteArray encoded = paths::DiskPath(dir, paths::Wanted::Directory);
    std::unique_ptr<DIR, DirCloser> d(opendir(encoded.constData()));
    if (!d) ThrowErrno(dir, errno);
    const int fd = dirfd(d.get());
    const unsigned char wanted = kind == EntryKind::RegularFile ? DT_REG : DT_DIR;

    QStringList names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart.
        // Without this reset, the ENOENT left by a dangling link further down would turn a normal
        // end into a thrown error.
        errno = 0;
        const dirent* e = readdir(d.get());
        if (!e) {
            if (errno != 0) ThrowErrno(dir, errno);
            break;
        }
        if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
        const std::size_t len = std::strlen(e->d_name);
        if (filter && !filter->Fits(e->d_name, len)) continue;
        if (e->d_type != wanted) {
            if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            // Flag 0 follows links, so a link to a directory is listed among directories under its
            // own name. Going through fd lets the bare name do, with no path to join.
            if (fstatat(fd, e->d_name, &st, 0) != 0) continue;  // a dangling link
            const bool fits = kind == EntryKind::RegularFile ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
            if (!fits) continue;
        }
        names.append(DisplayName(e->d_name, len));
    }
    return names;
}

void SortForPeople(QStringList& names)
{
    QLocale locale;
    // The C locale would sort by code point, capitals first and 10 before 2.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    struct Keyed {
        QCollatorSortKey key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(names.size()));
    // The key is computed once per name instead of at each comparison. Braced initializers run
    // left to right, so sortKey reads the name before it is moved out.
    for (QString& n : names) keyed.push_back(Keyed{collator.sortKey(n), std::move(n)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.name < b.name;  // names equal but for case: a fixed order
    });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<std::size_t>(i)].name);
}

}  // namespace platform
