#pragma once

#include "platform/mci/Source.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

// A wave file played from the disk as it goes, in the device's form (16-bit
// stereo at `deviceRate`), so that its length costs no memory and no time at
// "Open".
//
// libsndfile decodes (every PCM width, float, mu-law, A-law, IMA and MS
// ADPCM, plain and extensible headers) and SDL's audio stream converts the
// channels and the rate. A thread of its own reads ahead into a small ring
// that the audio thread drains, so neither the audio callback nor the GUI
// thread waits for the disk while the sound plays.
class AudioWaveStream final : public Source {
public:
    // Null when the file is not wave audio that can be decoded, or holds no
    // sample. Takes `fd` (positioned at the start) in either case. Reads the
    // header and the first fraction of a second, nothing more; a sound that
    // short is read whole.
    static std::unique_ptr<AudioWaveStream> Open(int fd, int deviceRate);

    ~AudioWaveStream() override;
    AudioWaveStream(const AudioWaveStream&) = delete;
    AudioWaveStream& operator=(const AudioWaveStream&) = delete;

    // Back to the first sample; for a stream that is not being rendered.
    void Rewind();

    // Silence after the end; true in the call that wrote the last sample.
    bool Render(std::int16_t* stereo, int frames) override;

    // Waits until the next `frames` frames (at most 8192) are decoded, or
    // the rest of the sound is: a render that calls this before each Render
    // (offline, not on the audio thread) gets what a device that never ran
    // ahead of the disk gets. False when `guard` passed first.
    bool AwaitDecoded(int frames, std::chrono::milliseconds guard);

private:
    struct Decoder;
    explicit AudioWaveStream(std::unique_ptr<Decoder> decoder);
    // Decodes into the ring until it holds `atLeast` frames or the file ends.
    void Fill(std::size_t atLeast);
    void Feed();
    void StopFeeder();

    std::unique_ptr<Decoder> decoder_;
    // Single producer (Fill), single consumer (Render): positions only grow.
    std::vector<std::int16_t> ring_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> complete_{false};  // written_ holds the whole file
    std::size_t prefill_ = 0;            // frames decoded before playing
    bool reported_ = false;              // audio thread only
    // Bumped by the consumer and by the destructor; the feeder sleeps on it.
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> quit_{false};
    std::thread feeder_;
};

}  // namespace platform
