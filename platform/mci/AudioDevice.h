#pragma once

#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;
class QTimer;

namespace platform {

class Source;

// The desktop's audio output as the preview holds it: one stream on the sound
// server, 16-bit stereo at Rate, playing one Source at a time.
//
// Opening, closing and reopening the stream run on a worker thread of the
// device's own, so the GUI thread never waits for the sound server: a stalled
// server stalls that worker and SDL's audio thread, nothing else. The calls
// below only hand work over and return.
//
// - Acquire asks for the stream (opened anew when the server took it away);
//   unless it is open already, Ready or Failed answers that request on the
//   GUI thread.
// - Play sets what the stream renders; a source set while the stream is
//   still opening or closing sounds once it is open.
// - ReleaseSoon lets the stream go once nothing has been acquired for
//   IdleCloseMs, long past any repeat of the preview, short enough that the
//   server and the card go idle soon after "Stop"; Closed follows, also when
//   no stream was open.
//
// A repeat of the preview (Close, Open, Play) wakes no other thread: on a
// busy machine every wake-up can cost the GUI thread its turn, and the
// repeat's silence grows by as much.
class AudioDevice {
public:
    static constexpr int Rate = 44100;
    static constexpr int IdleCloseMs = 3000;

    struct Events {
        std::function<void(std::uint64_t request)> ready;                             // GUI thread
        std::function<void(std::uint64_t request, const std::string& cause)> failed;  // GUI thread
        std::function<void()> closed;                                                 // GUI thread
        // Audio thread, as the source comes to its end: only flip an atomic
        // and post from here.
        std::function<void()> ended;
    };

    explicit AudioDevice(Events events);
    // Closes the stream, and so waits for the worker: a program that ends at
    // once never runs this.
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // 0 when the stream is open already; else the number, growing, that the
    // answer to this request carries.
    std::uint64_t Acquire();
    void ReleaseSoon();

    // Renders `source` from the next buffer on; null for silence. Once it
    // returns the audio thread no longer touches the source played before.
    void Play(Source* source);
    // A source is set and has not come to its end.
    bool Sounding() const;

private:
    struct Stream;

    static void RenderInto(void* self, std::uint8_t* bytes, int length);
    void Work();
    void Post(std::function<void()> call);
    void CloseIdle();

    Events events_;
    std::unique_ptr<QObject> poster_;
    std::unique_ptr<QTimer> idle_;

    // What the audio thread renders: swapped under renderLock_, which the
    // audio thread holds only while it renders.
    std::mutex renderLock_;
    Source* source_ = nullptr;
    std::atomic<bool> ended_{false};
    Source* playing_ = nullptr;  // GUI thread's copy of source_

    // The open stream's SDL id, for the audio thread to see it lost.
    std::atomic<std::uint32_t> openId_{0};
    std::atomic<bool> lost_{false};

    // The worker's orders, and what it has done.
    std::mutex lock_;
    std::condition_variable wake_;
    std::uint64_t requested_ = 0;
    bool closeOrdered_ = false;
    bool open_ = false;
    bool quit_ = false;
    std::unique_ptr<Stream> stream_;  // worker thread only
    std::thread worker_;
};

}  // namespace platform
