/*
 * Speaks the answering side of a byte protocol over a socket: one ready byte, then a loop that
 * reads a question, runs the supplied check and writes back one byte. ReadFully and SendFully hide
 * short transfers and interrupted calls, so Serve sees whole fields or a failure. The first
 * failure ends the loop, as a stream cut inside a field cannot be picked up again.
 */
#include "platform/mci/CheckHelper.h"

#include <cerrno>
#include <exception>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::checkhelper {

namespace {

bool ReadFully(int fd, void* into, std::size_t size)
{
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream, so a peer that closes halfway through a field fails like
        // an error.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool SendFully(int fd, const void* from, std::size_t size)
{
    const auto* p = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int Serve(int fd, const Check& check)
{
    if (!SendFully(fd, &Ready, 1)) return 0;
    for (;;) {
        std::uint32_t length = 0;
        unsigned char kind = 0;
        // The order matters: the length is bounded before a string of that size is allocated, and
        // the kind is checked before it is cast to the enum.
        if (!ReadFully(fd, &length, sizeof length) || length > MaxPathBytes || !ReadFully(fd, &kind, 1) ||
            kind >= SoundKinds.size())
            return 0;
        std::string path(length, '\0');
        if (!ReadFully(fd, path.data(), length)) return 0;
        Playability result = Playability::Unreadable;
        try {
            result = check(path, static_cast<AudioFileKind>(kind));
        } catch (const std::exception&) {
            // No memory for a large MIDI file, say: it cannot be read now.
        }
        const auto answer = static_cast<unsigned char>(result);
        if (!SendFully(fd, &answer, 1)) return 0;
    }
}

}  // namespace platform::checkhelper
