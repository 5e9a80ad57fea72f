/*
 * Turns a path or an open descriptor into a checked sound file, or into an empty object when a
 * check fails. Open only obtains the descriptor; Adopt does the checking, cheapest test first. A
 * streamed kind keeps just its descriptor, while a synthesized kind also fills bytes_.
 */
#include "platform/mci/AudioFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Loops because read may return fewer bytes than asked; a file that ends before size bytes counts
// as failure.
bool ReadFully(int fd, unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

AudioFile::~AudioFile()
{
    if (fd_ >= 0) ::close(fd_);
}

AudioFile::AudioFile(AudioFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_))
{
}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept
{
    // Moving onto itself would otherwise close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

int AudioFile::ReleaseFd()
{
    return std::exchange(fd_, -1);
}

AudioFile AudioFile::Open(const std::string& path, AudioFileKind kind)
{
    AudioFile file;
    if (path.empty()) return file;
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; the
    // type check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return file;
    return Adopt(fd, kind);
}

AudioFile AudioFile::Adopt(int fd, AudioFileKind kind)
{
    AudioFile file;
    // Owned before the first check, so assigning an empty AudioFile on refusal closes fd.
    file.fd_ = fd;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file = AudioFile();
        return file;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // The first bytes before anything else, so a large file of another kind
    // costs no more than those.
    const SoundKind& k = Kind(kind);
    const bool fits = k.rendering == Rendering::Streamed || st.st_size <= MaxMidiBytes;
    std::array<unsigned char, MaxHeaderBytes> header{};
    bool good = fits && st.st_size >= static_cast<off_t>(k.headerBytes) &&
                ReadFully(fd, header.data(), k.headerBytes) && k.header(header.data(), k.headerBytes);
    if (good && k.rendering == Rendering::Streamed) {
        // The header check moved the offset; decoding has to start at byte 0.
        good = ::lseek(fd, 0, SEEK_SET) == 0;
    } else if (good) {
        file.bytes_.resize(static_cast<std::size_t>(st.st_size));
        // The header is copied, not read again: with 14 header bytes in a 100-byte file, the read
        // below fetches the remaining 86.
        std::memcpy(file.bytes_.data(), header.data(), k.headerBytes);
        good = ReadFully(fd, file.bytes_.data() + k.headerBytes, file.bytes_.size() - k.headerBytes) &&
               k.whole(file.bytes_.data(), file.bytes_.size());
    }
    if (!good) file = AudioFile();
    return file;
}

}  // namespace platform
