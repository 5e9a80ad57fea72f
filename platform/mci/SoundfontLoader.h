#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace platform {

class AudioMidiSynth;

// Makes and unmakes the MIDI synthesizer off the GUI thread: a General MIDI
// soundfont is read and decoded (FluidR3_GM: 148 MB, about 160 MiB in
// memory), and as much memory given back.
// One thread of its own takes the jobs in order, so a font loaded again after
// a release never sits in memory twice.
class SoundfontLoader {
public:
    // GUI thread: the synth, or null with the cause.
    using Loaded = std::function<void(std::unique_ptr<AudioMidiSynth> synth, const std::string& cause)>;

    SoundfontLoader(int sampleRate, Loaded loaded);
    // Waits for the job under way.
    ~SoundfontLoader();
    SoundfontLoader(const SoundfontLoader&) = delete;
    SoundfontLoader& operator=(const SoundfontLoader&) = delete;

    // Starts loading `soundfont`; Loaded follows.
    void Load(const std::string& soundfont);
    // A Load has not been answered yet.
    bool Loading() const { return loads_ > 0; }
    // Frees the synth and returns its memory to the system.
    void Release(std::unique_ptr<AudioMidiSynth> synth);

private:
    void Work();
    void Queue(std::function<void()> job);

    const int sampleRate_;
    Loaded loaded_;
    int loads_ = 0;  // GUI thread
    std::unique_ptr<QObject> poster_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace platform
