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
// on it) whose first bytes are of the given kind. Reads only the header of a
// wave file; a MIDI file is read whole, up to MaxMidiBytes.
class AudioFile {
public:
    static constexpr std::int64_t MaxMidiBytes = 16 * 1024 * 1024;
    // A wave file is decoded whole on the GUI thread at "Open", into 16-bit
    // stereo at 44.1 kHz. Samples already in that form are copied (64 MiB,
    // six minutes, in a few milliseconds); any other form is converted at
    // about 16 ns a frame, so at most three million frames (68 s) keep the
    // window from freezing for more than about a tenth of a second. The
    // decoder also fails outright on sizes near 1 GiB.
    static constexpr std::int64_t MaxWaveBytes = 64 * 1024 * 1024;
    static constexpr std::int64_t MaxConvertedWaveFrames = 3'000'000;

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
