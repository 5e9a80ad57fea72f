#include "platform/mci/SdlMultimediaControl.h"

#include "platform/mci/AudioDevice.h"
#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/AudioWaveStream.h"
#include "platform/mci/SoundfontLoader.h"
#include "platform/paths/DiskNames.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr int Rate = AudioDevice::Rate;

// The bytes of a file name as the file system knows them: each name in
// UTF-8, else in Windows-1252, whichever is there.
std::string PathBytes(const QString& fileName)
{
    return paths::DiskPath(fileName, paths::Wanted::File).toStdString();
}

}  // namespace

// The commands on the GUI thread: what is open, what plays, and what is
// reported. The device and the soundfont answer through queued events.
class SdlMultimediaControl::Impl {
public:
    explicit Impl(SdlMultimediaControl& owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Command(const QString& command);

    QString deviceType;
    QString fileName;
    bool notify = false;
    // The last "Open" or "Play" failed for want of the device or the
    // synthesizer rather than for its file.
    bool deviceFailed = false;

private:
    // What "Open" left for "Play": nothing, a stream (wave_) or a song for
    // the synth (song_), as the kind's Rendering says.
    enum class Opened { Nothing, Stream, Song };

    void Close();
    void Open();
    void Play();
    void Stop();
    bool EnsureSynth();
    void SynthLoaded(std::unique_ptr<AudioMidiSynth> synth, const std::string& cause);
    void StartMidi();
    void Halt();
    bool Sounding() const { return startWhenLoaded_ || device_->Sounding(); }
    void IdleSoon();
    void DeviceAnswered(std::uint64_t request, const std::string* cause);
    void DeviceClosed();
    void PlaybackEnded();
    void Post(std::int16_t code, std::uint32_t generation);
    void Deliver(std::int16_t code, std::uint32_t generation);
    void Report(const std::string& cause);

    SdlMultimediaControl& owner_;
    std::set<std::string> reported_;
    bool deviceReported_ = false;
    Opened opened_ = Opened::Nothing;
    bool midiSounding_ = false;  // the synth is the device's source
    // A "Play" came while the soundfont was loading: the song starts when it
    // is ready, unless another command came first.
    bool startWhenLoaded_ = false;
    // Bumped by every command; a posted end that no longer matches it belongs
    // to a playback that was stopped, closed or restarted since.
    std::uint32_t generation_ = 0;
    // The generation of the notified playback that is sounding, else 0.
    std::atomic<std::uint32_t> notifyGeneration_{0};
    // The device request the current playback waits on; 0 when it found
    // the device open or nothing plays.
    std::uint64_t playRequest_ = 0;
    // The requests of notified "Play"s the device has not answered: each
    // fails if the device cannot be opened, unless "Stop" came since.
    std::vector<std::uint64_t> waiting_;

    // Declared in the order they are set up and torn down in reverse: the
    // device stops rendering before the sources go.
    std::unique_ptr<QObject> poster_ = std::make_unique<QObject>();
    std::unique_ptr<AudioMidiSynth> synth_;
    std::vector<unsigned char> song_;
    std::unique_ptr<AudioWaveStream> wave_;
    std::unique_ptr<SoundfontLoader> loader_;
    std::unique_ptr<AudioDevice> device_;
};

SdlMultimediaControl::Impl::Impl(SdlMultimediaControl& owner)
    : owner_(owner),
      loader_(std::make_unique<SoundfontLoader>(
          Rate, [this](std::unique_ptr<AudioMidiSynth> synth, const std::string& cause) {
              SynthLoaded(std::move(synth), cause);
          })),
      device_(std::make_unique<AudioDevice>(AudioDevice::Events{
          [this](std::uint64_t request) { DeviceAnswered(request, nullptr); },
          [this](std::uint64_t request, const std::string& cause) { DeviceAnswered(request, &cause); },
          [this] { DeviceClosed(); },
          [this] { PlaybackEnded(); },
      }))
{
}

SdlMultimediaControl::Impl::~Impl()
{
    device_->Play(nullptr);
}

void SdlMultimediaControl::Impl::Report(const std::string& cause)
{
    if (reported_.insert(cause).second) std::fprintf(stderr, "sounds-setting: no sound: %s\n", cause.c_str());
}

void SdlMultimediaControl::Impl::Deliver(std::int16_t code, std::uint32_t generation)
{
    // A failure is reported whatever came after; a success only while its
    // playback is still the current one.
    if (code == NotifySuccessful && generation != generation_) return;
    try {
        owner_.RaiseDone(code);
    } catch (...) {
        // An exception must not unwind through Qt's event loop.
        std::fprintf(stderr, "sounds-setting: the sound completion handler failed\n");
    }
}

void SdlMultimediaControl::Impl::Post(std::int16_t code, std::uint32_t generation)
{
    QMetaObject::invokeMethod(
        poster_.get(), [this, code, generation] { Deliver(code, generation); }, Qt::QueuedConnection);
}

// Audio thread.
void SdlMultimediaControl::Impl::PlaybackEnded()
{
    const std::uint32_t generation = notifyGeneration_.exchange(0);
    QMetaObject::invokeMethod(
        poster_.get(),
        [this, generation] {
            // The idle countdown first: a repeat started by the notification
            // stops it again.
            IdleSoon();
            if (generation != 0) Deliver(NotifySuccessful, generation);
        },
        Qt::QueuedConnection);
}

void SdlMultimediaControl::Impl::IdleSoon()
{
    if (!Sounding()) device_->ReleaseSoon();
}

void SdlMultimediaControl::Impl::DeviceAnswered(std::uint64_t request, const std::string* cause)
{
    const auto answered = std::partition(waiting_.begin(), waiting_.end(),
                                         [request](std::uint64_t r) { return r > request; });
    const auto failures = cause ? waiting_.end() - answered : 0;
    waiting_.erase(answered, waiting_.end());
    if (!cause) return;
    // Once a run: the same device fails at every try, each time in words
    // of its own.
    if (!deviceReported_) Report(*cause);
    deviceReported_ = true;
    deviceFailed = true;
    if (playRequest_ != 0 && playRequest_ <= request) {
        Halt();
        IdleSoon();  // and what it held goes with the idle device
    }
    for (auto i = failures; i > 0; --i) Deliver(NotifyFailure, generation_);
}

// The device has gone idle: so does the synth, which holds the soundfont in
// memory (FluidR3_GM, 148 MB on disk, takes about 160 MiB). The next MIDI "Play" loads it again.
void SdlMultimediaControl::Impl::DeviceClosed()
{
    if (Sounding() || !synth_) return;
    if (midiSounding_) {
        device_->Play(nullptr);
        midiSounding_ = false;
    }
    loader_->Release(std::move(synth_));
}

// True when a synth is there or on its way; else the device has failed.
bool SdlMultimediaControl::Impl::EnsureSynth()
{
    if (synth_ || loader_->Loading()) return true;
    const std::string soundfont = AudioMidiSynth::ChooseSoundfont();
    // What can be told from a few bytes fails at once; the rest of the font
    // (148 MB for FluidR3_GM) is read on the loader's thread.
    if (const std::string cause = AudioMidiSynth::CheckSoundfont(soundfont); !cause.empty()) {
        Report(cause);
        deviceFailed = true;
        return false;
    }
    loader_->Load(soundfont);
    return true;
}

void SdlMultimediaControl::Impl::SynthLoaded(std::unique_ptr<AudioMidiSynth> synth, const std::string& cause)
{
    if (synth_ || loader_->Loading()) {
        // A release and a load crossed: the newest load is the one kept.
        loader_->Release(std::move(synth));
        return;
    }
    synth_ = std::move(synth);
    if (!synth_) Report(cause);
    if (!startWhenLoaded_) {
        IdleSoon();
        return;
    }
    startWhenLoaded_ = false;
    StartMidi();
}

// Starts the opened song; a failure is reported to a notified "Play".
void SdlMultimediaControl::Impl::StartMidi()
{
    if (synth_ && synth_->Start(song_)) {
        device_->Play(synth_.get());
        midiSounding_ = true;
        return;
    }
    // No synth means its soundfont could not be loaded; a song it refuses
    // is the file's fault.
    deviceFailed = !synth_;
    const std::uint32_t generation = notifyGeneration_.exchange(0);
    if (generation != 0) Post(NotifyFailure, generation);
    IdleSoon();
}

// Leaves nothing sounding and nothing to be reported as played.
void SdlMultimediaControl::Impl::Halt()
{
    notifyGeneration_.store(0);
    startWhenLoaded_ = false;
    playRequest_ = 0;
    // Once the device lets go of the source, it may be changed.
    device_->Play(nullptr);
    if (midiSounding_) synth_->Stop();
    midiSounding_ = false;
}

// Leaves nothing sounding and nothing open; the device stays for a repeat.
void SdlMultimediaControl::Impl::Close()
{
    Halt();
    opened_ = Opened::Nothing;
    wave_.reset();
}

void SdlMultimediaControl::Impl::Stop()
{
    Halt();
    waiting_.clear();
}

void SdlMultimediaControl::Impl::Open()
{
    Close();
    deviceFailed = false;
    const SoundKind* kind = KindOfDeviceType(deviceType);
    if (!kind) return;
    AudioFile file = AudioFile::Open(PathBytes(fileName), kind->kind);
    if (!file.IsOpen()) return;

    switch (kind->rendering) {
    case Rendering::Synthesized:
        if (!EnsureSynth()) return;
        song_ = file.TakeBytes();
        opened_ = Opened::Song;
        break;
    case Rendering::Streamed:
        wave_ = AudioWaveStream::Open(file.ReleaseFd(), Rate);
        if (!wave_) return;
        opened_ = Opened::Stream;
        break;
    }
    // Opened while the file is read, so the stream is there by the "Play".
    device_->Acquire();
}

void SdlMultimediaControl::Impl::Play()
{
    Halt();
    const std::uint32_t generation = generation_;
    if (opened_ == Opened::Nothing || (opened_ == Opened::Song && !synth_ && !EnsureSynth())) {
        if (notify) Post(NotifyFailure, generation);
        return;
    }
    // Set before starting: a very short sound may end before the call returns.
    notifyGeneration_.store(notify ? generation : 0);
    playRequest_ = device_->Acquire();
    if (notify && playRequest_ != 0) waiting_.push_back(playRequest_);
    if (opened_ == Opened::Stream) {
        wave_->Rewind();
        device_->Play(wave_.get());
    } else if (synth_) {
        StartMidi();
    } else {
        startWhenLoaded_ = true;
    }
}

void SdlMultimediaControl::Impl::Command(const QString& command)
{
    ++generation_;
    if (generation_ == 0) ++generation_;  // 0 means "nothing to report"
    if (command == QLatin1String("Open")) {
        Open();
    } else if (command == QLatin1String("Play")) {
        Play();
    } else if (command == QLatin1String("Stop")) {
        Stop();
    } else if (command == QLatin1String("Close")) {
        Close();
    }
    IdleSoon();
}

SdlMultimediaControl::SdlMultimediaControl() : impl_(std::make_unique<Impl>(*this)) {}

SdlMultimediaControl::~SdlMultimediaControl() = default;

void SdlMultimediaControl::SetDeviceType(const QString& deviceType)
{
    impl_->deviceType = deviceType;
}

void SdlMultimediaControl::SetFileName(const QString& fileName)
{
    impl_->fileName = fileName;
}

void SdlMultimediaControl::SetCommand(const QString& command)
{
    // Every assignment returns normally, whatever fails below.
    try {
        impl_->Command(command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sounds-setting: sound command %s failed: %s\n", qPrintable(command), e.what());
    } catch (...) {
        std::fprintf(stderr, "sounds-setting: sound command %s failed\n", qPrintable(command));
    }
}

void SdlMultimediaControl::SetNotify(bool on)
{
    impl_->notify = on;
}

bool SdlMultimediaControl::PlayFailedOnDevice() const
{
    return impl_->deviceFailed;
}

void SdlMultimediaControl::SetWait(bool)
{
    // "Play" never blocks, so nothing waits.
}

void SdlMultimediaControl::SetShareable(bool)
{
    // The device is this program's alone either way.
}

}  // namespace platform
