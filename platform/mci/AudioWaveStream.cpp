#include "platform/mci/AudioWaveStream.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace platform {

namespace {

// 16,384 frames is 0.37 s at 44.1 kHz, 64 KiB: plenty to ride out a slow
// read, and all the memory a sound of any length takes.
constexpr std::size_t RingFrames = 16384;
// What "Open" decodes of a longer sound before it returns, so that the "Play"
// of a repeat finds sound in the very next buffer: 93 ms, a fraction of a
// millisecond to decode.
constexpr std::size_t PrefillFrames = 4096;
// The feeder sleeps until the ring is half empty, then fills it up again.
constexpr std::size_t LowWaterFrames = RingFrames / 2;
constexpr sf_count_t ReadFrames = 1024;
// SDL's audio stream converts any count of channels up to this.
constexpr int MaxChannels = 8;
// The highest rate taken: eight times 192 kHz. SDL's resampler sizes its
// filter by the ratio of the rates and overflows it for a header claiming
// several MHz, so a rate beyond this is a damaged file.
constexpr int MaxRate = 1536000;

}  // namespace

struct AudioWaveStream::Decoder {
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        if (stream) SDL_FreeAudioStream(stream);
        if (file) sf_close(file);
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    SNDFILE* file = nullptr;
    SDL_AudioStream* stream = nullptr;
    int channels = 0;
    int rate = 0;
    int deviceRate = 0;
    bool ended = false;  // the file is read out and the stream flushed
    std::uint64_t framesIn = 0, framesOut = 0;
    std::vector<float> in;

    // What the file's frames make at the device's rate.
    std::uint64_t ExpectedOut() const
    {
        return (framesIn * static_cast<std::uint64_t>(deviceRate) + static_cast<std::uint64_t>(rate) / 2) /
               static_cast<std::uint64_t>(rate);
    }
    void End()
    {
        // SDL 2.26 keeps back up to half a second of the resampler's input
        // even when flushed: silence pushes the tail out, and what comes
        // out beyond the file's length is dropped.
        std::fill(in.begin(), in.end(), 0.0f);
        for (int i = 0; i < TailPushReads; ++i)
            SDL_AudioStreamPut(stream, in.data(), static_cast<int>(in.size() * sizeof(float)));
        SDL_AudioStreamFlush(stream);
        ended = true;
    }
    static constexpr int TailPushReads = 8;
};

std::unique_ptr<AudioWaveStream> AudioWaveStream::Open(int fd, int deviceRate)
{
    auto decoder = std::make_unique<Decoder>();
    decoder->fd = fd;
    SF_INFO info{};
    // The descriptor stays the decoder's to close, whatever libsndfile does.
    decoder->file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!decoder->file) return nullptr;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || info.frames <= 0 || info.channels < 1 ||
        info.channels > MaxChannels || info.samplerate <= 0 || info.samplerate > MaxRate)
        return nullptr;
    decoder->channels = info.channels;
    decoder->rate = info.samplerate;
    decoder->deviceRate = deviceRate;
    decoder->stream = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(info.channels), info.samplerate,
                                         AUDIO_S16SYS, 2, deviceRate);
    if (!decoder->stream) return nullptr;
    decoder->in.resize(static_cast<std::size_t>(ReadFrames * info.channels));

    // A sound that fits in the ring is decoded whole (a millisecond at most):
    // no feeder thread, so a repeat waits for no other thread to run.
    const std::uint64_t deviceFrames = static_cast<std::uint64_t>(info.frames) *
                                       static_cast<std::uint64_t>(deviceRate) /
                                       static_cast<std::uint64_t>(info.samplerate);
    std::unique_ptr<AudioWaveStream> wave(new AudioWaveStream(std::move(decoder)));
    wave->prefill_ = deviceFrames < RingFrames ? RingFrames : PrefillFrames;
    wave->Fill(wave->prefill_);
    // A header with no sample that decodes behind it: nothing would sound.
    if (wave->written_.load() == 0) return nullptr;
    if (!wave->complete_.load()) wave->feeder_ = std::thread(&AudioWaveStream::Feed, wave.get());
    return wave;
}

AudioWaveStream::AudioWaveStream(std::unique_ptr<Decoder> decoder)
    : decoder_(std::move(decoder)), ring_(2 * RingFrames)
{
}

AudioWaveStream::~AudioWaveStream()
{
    StopFeeder();
}

void AudioWaveStream::StopFeeder()
{
    quit_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    quit_.store(false);
}

void AudioWaveStream::Rewind()
{
    if (read_.load() == 0) return;  // nothing played yet
    StopFeeder();
    Decoder& d = *decoder_;
    // A file that cannot seek back has nothing more to give: it ends at once.
    SDL_AudioStreamClear(d.stream);
    d.framesIn = d.framesOut = 0;
    d.ended = false;
    if (sf_seek(d.file, 0, SEEK_SET) != 0) d.End();
    written_.store(0);
    read_.store(0);
    complete_.store(false);
    reported_ = false;
    Fill(prefill_);
    if (!complete_.load()) feeder_ = std::thread(&AudioWaveStream::Feed, this);
}

void AudioWaveStream::Fill(std::size_t atLeast)
{
    Decoder& d = *decoder_;
    while (!complete_.load(std::memory_order_relaxed) && !quit_.load(std::memory_order_relaxed)) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::size_t buffered = static_cast<std::size_t>(w - read_.load(std::memory_order_acquire));
        if (buffered >= atLeast) return;
        std::size_t available = static_cast<std::size_t>(SDL_AudioStreamAvailable(d.stream) / 4);
        if (d.ended) {
            const std::uint64_t expected = d.ExpectedOut();
            available = std::min(available, static_cast<std::size_t>(expected > d.framesOut ? expected - d.framesOut : 0));
        }
        if (available > 0) {
            const std::size_t at = static_cast<std::size_t>(w % RingFrames);
            const std::size_t n = std::min({RingFrames - buffered, available, RingFrames - at});
            const int got = SDL_AudioStreamGet(d.stream, &ring_[2 * at], static_cast<int>(4 * n));
            if (got <= 0) {
                complete_.store(true, std::memory_order_release);
                return;
            }
            d.framesOut += static_cast<std::uint64_t>(got / 4);
            written_.store(w + static_cast<std::uint64_t>(got / 4), std::memory_order_release);
            continue;
        }
        if (d.ended) {
            complete_.store(true, std::memory_order_release);
            return;
        }
        // A read error ends the sound as the end of the file does: a file
        // cut short plays what it holds.
        const sf_count_t frames = sf_readf_float(d.file, d.in.data(), ReadFrames);
        if (frames <= 0 ||
            SDL_AudioStreamPut(d.stream, d.in.data(), static_cast<int>(frames * d.channels * 4)) != 0) {
            d.End();
        } else {
            d.framesIn += static_cast<std::uint64_t>(frames);
        }
    }
}

void AudioWaveStream::Feed()
{
    while (!quit_.load() && !complete_.load()) {
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        Fill(RingFrames - ReadFrames);
        if (complete_.load()) return;
        wake_.wait(seen, std::memory_order_acquire);
    }
}

bool AudioWaveStream::Render(std::int16_t* stereo, int frames)
{
    // Whole once complete: read the flag first, then the count it covers.
    const bool complete = complete_.load(std::memory_order_acquire);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(static_cast<std::size_t>(frames), static_cast<std::size_t>(w - r));
    const std::size_t at = static_cast<std::size_t>(r % RingFrames);
    const std::size_t first = std::min(n, RingFrames - at);
    std::memcpy(stereo, &ring_[2 * at], 4 * first);
    std::memcpy(stereo + 2 * first, ring_.data(), 4 * (n - first));
    std::fill(stereo + 2 * n, stereo + 2 * frames, std::int16_t{0});
    read_.store(r + n, std::memory_order_release);
    if (!complete && w - (r + n) < LowWaterFrames) {
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
    }
    if (complete && r + n == w && !reported_) {
        reported_ = true;
        return true;
    }
    return false;
}

bool AudioWaveStream::AwaitDecoded(int frames, std::chrono::milliseconds guard)
{
    // Below the low-water mark the last Render has woken the feeder, which
    // then fills the ring well past `frames`.
    const auto wanted = static_cast<std::uint64_t>(std::clamp(frames, 0, static_cast<int>(LowWaterFrames)));
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!complete_.load(std::memory_order_acquire) &&
           written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed) < wanted) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace platform
