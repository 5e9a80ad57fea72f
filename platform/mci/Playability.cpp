/*
 * Decides whether a path leads to a sound of the wanted kind and words the result for the user.
 * QuickCheck settles what the text alone can tell; CheckPlayability goes to the disk, narrowing
 * down the cause step by step before it lets AudioFile judge the content. PlayabilityReason gives
 * the bare cause, and PlayabilityVerdict builds its phrase on that.
 */
#include "platform/mci/Playability.h"

#include <QCoreApplication>

#include "platform/paths/DiskNames.h"

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string EncodedPath(const QString& path)
{
    return path.toUtf8().toStdString();
}

Playability QuickCheck(const QString& path)
{
    // Each character is at least one byte of the path.
    if (path.size() >= PATH_MAX) return Playability::Missing;
    // One character other than a space is enough to need a real check; an empty path skips the
    // loop and counts as no file. A tab is not a space here, so a path of tabs goes on to the
    // check.
    for (const QChar c : path)
        if (c != QLatin1Char(' ')) return Playability::Checking;
    return Playability::NoFile;
}

QString PlayabilityReason(Playability result, AudioFileKind kind)
{
    const char* const context = "platform::Playability";
    switch (result) {
    case Playability::NoFile: return QCoreApplication::translate(context, "No file set");
    case Playability::Missing: return QCoreApplication::translate(context, "No such file");
    case Playability::SpaceAtEnds: return QCoreApplication::translate(context, "The path starts or ends with a space");
    case Playability::NotOfKind:
        return QCoreApplication::translate(context, Kind(kind).notOfKind);
    case Playability::Unreadable: return QCoreApplication::translate(context, "Cannot be read");
    case Playability::Unknown: return QCoreApplication::translate(context, "Not known: the file does not answer");
    case Playability::Plays:
    case Playability::Checking: break;
    }
    return {};
}

QString PlayabilityVerdict(Playability result, AudioFileKind kind)
{
    const char* const context = "platform::Playability";
    switch (result) {
    case Playability::Plays: return QCoreApplication::translate(context, "Plays");
    case Playability::Checking: return QCoreApplication::translate(context, "Checking the file");
    case Playability::NoFile:
    case Playability::Unknown: return PlayabilityReason(result, kind);
    default: {
        // Indexing the first character needs a non-empty text, which is why Plays and Checking,
        // whose reason is empty, have cases of their own above.
        QString reason = PlayabilityReason(result, kind);
        reason[0] = reason[0].toLower();  // "MIDI" keeps its capitals
        return QCoreApplication::translate(context, "Will be silent: %1").arg(reason);
    }
    }
}

namespace {

bool SpaceAtAnEnd(const std::string& path)
{
    return !path.empty() && (path.front() == ' ' || path.back() == ' ');
}

// Owns a descriptor, so each early return of the check closes it. After release() the stored value
// is -1 and the destructor closes nothing.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

Playability CheckPlayability(const std::string& text, AudioFileKind kind)
{
    // Tested before the disk lookup, so a blank path never reaches the file system. An empty text
    // also gives npos.
    if (text.find_first_not_of(' ') == std::string::npos) return Playability::NoFile;
    // The file's own bytes, found as "Open" finds them (a name that is not
    // UTF-8 on disk included); this may touch the disk, so it is done here.
    const std::string encodedPath =
        paths::DiskPath(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), paths::Wanted::File)
            .toStdString();
    // The reasons first, from the open and the first byte; the verdict then
    // comes from the very check "Open" makes, on the same descriptor.
    Fd fd(::open(encodedPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // These four errors mean that the path leads to no file; others, such as EACCES, say that
    // something is there but cannot be opened. Spaces at the ends are blamed only after the lookup
    // failed, so a file whose name really ends with a space still passes.
    if (fd.get() < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return SpaceAtAnEnd(encodedPath) ? Playability::SpaceAtEnds : Playability::Missing;
        default:
            return Playability::Unreadable;
        }
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Playability::Unreadable;
    // A directory opens read-only without error, and O_NONBLOCK lets a FIFO open with no writer,
    // so both get this far and are turned away before anything is read.
    if (!S_ISREG(st.st_mode)) return Playability::NotOfKind;
    unsigned char first = 0;
    // A read error here is told apart from wrong content, which the last step reports as
    // NotOfKind. pread leaves the file offset at the start for the check that follows. An empty
    // file skips the read and is left to that check.
    if (st.st_size > 0 && ::pread(fd.get(), &first, 1, 0) < 0) return Playability::Unreadable;
    return AudioFile::Adopt(fd.release(), kind).IsOpen() ? Playability::Plays : Playability::NotOfKind;
}

}  // namespace platform
