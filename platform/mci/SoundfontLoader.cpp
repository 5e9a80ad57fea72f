#include "platform/mci/SoundfontLoader.h"

#include "platform/mci/AudioCalls.h"
#include "platform/mci/AudioMidiSynth.h"

#include <QMetaObject>
#include <QObject>

#include <malloc.h>

namespace platform {

SoundfontLoader::SoundfontLoader(int sampleRate, Loaded loaded)
    : sampleRate_(sampleRate), loaded_(std::move(loaded)), poster_(std::make_unique<QObject>())
{
}

SoundfontLoader::~SoundfontLoader()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
        // A load nobody waits for any more is not started.
        jobs_.clear();
    }
    NoteAudioCall(AudioCall::LoaderEnding);
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SoundfontLoader::Queue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    // Started at the first job: a program that plays no MIDI has no thread.
    if (!worker_.joinable()) worker_ = std::thread(&SoundfontLoader::Work, this);
}

void SoundfontLoader::Load(const std::string& soundfont)
{
    ++loads_;
    Queue([this, soundfont] {
        struct Result {
            std::unique_ptr<AudioMidiSynth> synth;
            std::string cause;
        };
        auto result = std::make_shared<Result>();
        result->synth = AudioMidiSynth::Create(sampleRate_, soundfont, result->cause);
        QMetaObject::invokeMethod(
            poster_.get(),
            [this, result] {
                --loads_;
                loaded_(std::move(result->synth), result->cause);
            },
            Qt::QueuedConnection);
    });
}

void SoundfontLoader::Release(std::unique_ptr<AudioMidiSynth> synth)
{
    if (!synth) return;
    auto doomed = std::make_shared<std::unique_ptr<AudioMidiSynth>>(std::move(synth));
    Queue([doomed] {
        NoteAudioCall(AudioCall::SoundfontRelease);
        doomed->reset();
        // The font's samples are one large block, unmapped with it; this
        // returns what the many small blocks of its presets leave behind.
        malloc_trim(0);
    });
}

void SoundfontLoader::Work()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace platform
