#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class AudioFileKind { Wave, Midi };

// What tells two opens of the same unchanged file apart from a new file.
struct AudioFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    bool operator==(const AudioFileIdentity&) const = default;
};

// The bytes a file of each kind starts with.
bool LooksLikeWave(const unsigned char* bytes, std::size_t size);
bool LooksLikeMidi(const unsigned char* bytes, std::size_t size);

// A sound file opened for reading and checked before anything decodes it: a
// regular file (a FIFO, a device or a directory is refused without blocking
// on it) whose first bytes are of the given kind. Reads only the first bytes
// of a wave file, which is played from the disk as it goes, whatever its
// length; a MIDI file is read whole, up to MaxMidiBytes.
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

    bool IsOpen() const { return fd_ >= 0; }
    const AudioFileIdentity& Identity() const { return identity_; }
    // The whole file for MIDI; empty for wave audio.
    const std::vector<unsigned char>& Bytes() const { return bytes_; }
    // Hands the descriptor, positioned at the start, to a new owner.
    int ReleaseFd();

private:
    int fd_ = -1;
    AudioFileIdentity identity_;
    std::vector<unsigned char> bytes_;
};

}  // namespace platform
