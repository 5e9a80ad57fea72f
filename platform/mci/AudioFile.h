#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/mci/SoundKinds.h"

namespace platform {

// A sound file opened for reading and checked before anything decodes it: a
// regular file (a FIFO, a device or a directory is refused without blocking
// on it) that passes its kind's checks (SoundKinds.h). Reads only the first
// bytes of a streamed kind, which is played from the disk as it goes,
// whatever its length; a synthesized kind is read whole, up to MaxMidiBytes.
class AudioFile {
public:
    static constexpr std::int64_t MaxMidiBytes = 16 * 1024 * 1024;

    AudioFile() = default;
    ~AudioFile();
    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&& other) noexcept;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Not open when the file is missing, not regular or not of that kind.
    static AudioFile Open(const std::string& path, AudioFileKind kind);
    // The same checks on a descriptor already opened as "Open" opens it
    // (O_NONBLOCK, at the start), which the result then owns, open or not.
    static AudioFile Adopt(int fd, AudioFileKind kind);

    bool IsOpen() const { return fd_ >= 0; }
    // The whole file of a synthesized kind, handed over without a copy;
    // empty for a streamed one.
    std::vector<unsigned char> TakeBytes() { return std::move(bytes_); }
    // Hands the descriptor, positioned at the start, to a new owner.
    int ReleaseFd();

private:
    int fd_ = -1;
    std::vector<unsigned char> bytes_;
};

}  // namespace platform
