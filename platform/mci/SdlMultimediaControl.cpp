#include "platform/mci/SdlMultimediaControl.h"

#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/AudioWaveStream.h"
#include "platform/paths/DiskNames.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

// 256 frames at 44.1 kHz is 5.8 ms: a sound that ends inside a buffer leaves
// the rest of that buffer silent before the restart can sound, so the buffer
// bounds the gap between two repetitions.
constexpr int BufferFrames = 256;
// The rate everything is rendered at; SDL converts if the hardware differs.
constexpr int Rate = 44100;
// Nothing sounding this long and the device goes: long past any repeat, short
// enough that the sound server and the card can go idle soon after "Stop".
constexpr int IdleCloseMs = 3000;

}  // namespace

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
    enum class Kind { Nothing, Wave, Midi };
    struct Loaded {
        std::unique_ptr<AudioMidiSynth> synth;
        std::string cause;
    };

    void Close();
    void Open();
    void Play();
    bool EnsureDevice();
    bool DeviceLost();
    static void ReleaseDevice();
    void CloseDevice();
    void CloseDeviceSoon();
    void AwaitClosed();
    bool EnsureSynth();
    void SoundfontLoaded();
    void StartMidi();
    void Hook(Kind kind);
    void HaltAll();
    void Unhook();
    bool Sounding() const;
    void IdleSoon();
    void Post(std::int16_t code, std::uint32_t generation);
    void Deliver(std::int16_t code, std::uint32_t generation);
    void Report(const std::string& cause);

    // Called on the audio thread with SDL's audio lock held: they only flip
    // an atomic and post.
    static void SDLCALL RenderMidi(void* self, Uint8* stream, int len);
    static void SDLCALL RenderWave(void* self, Uint8* stream, int len);
    void PlaybackEnded();
    // The one control in the process that holds the device.
    static std::atomic<Impl*>& DeviceOwner();

    SdlMultimediaControl& owner_;
    std::set<std::string> reported_;
    Kind opened_ = Kind::Nothing;
    Kind hooked_ = Kind::Nothing;  // what the mixer renders
    bool deviceOpen_ = false;
    // A "Play" came while the soundfont was loading: the song starts when it
    // is ready, unless another command came first.
    bool startWhenLoaded_ = false;
    // Bumped by every command; a posted end that no longer matches it belongs
    // to a playback that was stopped, closed or restarted since.
    std::uint32_t generation_ = 0;
    // The generation of the notified playback that is sounding, else 0.
    std::atomic<std::uint32_t> notifyGeneration_{0};
    // The hooked sound has come to its end (set on the audio thread).
    std::atomic<bool> ended_{false};

    // Declared in the order they are set up; the destructor closes the device
    // and waits for the loader first, since both post to the poster.
    std::unique_ptr<QObject> poster_ = std::make_unique<QObject>();
    std::unique_ptr<QTimer> idle_;
    std::unique_ptr<AudioMidiSynth> synth_;
    std::future<Loaded> loading_;
    std::vector<unsigned char> song_;
    std::unique_ptr<AudioWaveStream> wave_;
    // Closes the device after the idle time. Closing waits for SDL's audio
    // thread and the sound server (tens of milliseconds, or as long as a
    // stalled server takes), which the window must not wait for.
    std::thread closer_;
};

std::atomic<SdlMultimediaControl::Impl*>& SdlMultimediaControl::Impl::DeviceOwner()
{
    static std::atomic<Impl*> owner{nullptr};
    return owner;
}

SdlMultimediaControl::Impl::Impl(SdlMultimediaControl& owner) : owner_(owner), idle_(std::make_unique<QTimer>())
{
    idle_->setSingleShot(true);
    idle_->setInterval(IdleCloseMs);
    QObject::connect(idle_.get(), &QTimer::timeout, poster_.get(), [this] {
        if (!Sounding()) CloseDeviceSoon();
    });
}

SdlMultimediaControl::Impl::~Impl()
{
    HaltAll();
    AwaitClosed();
    CloseDevice();
    if (loading_.valid()) loading_.wait();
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

void SdlMultimediaControl::Impl::PlaybackEnded()
{
    ended_.store(true);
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

void SDLCALL SdlMultimediaControl::Impl::RenderMidi(void* self, Uint8* stream, int len)
{
    auto* impl = static_cast<Impl*>(self);
    if (impl->synth_->Render(reinterpret_cast<std::int16_t*>(stream), len / 4)) impl->PlaybackEnded();
}

void SDLCALL SdlMultimediaControl::Impl::RenderWave(void* self, Uint8* stream, int len)
{
    auto* impl = static_cast<Impl*>(self);
    if (impl->wave_->Render(reinterpret_cast<std::int16_t*>(stream), len / 4)) impl->PlaybackEnded();
}

bool SdlMultimediaControl::Impl::EnsureDevice()
{
    if (deviceOpen_ && !DeviceLost()) return true;
    // A device lost to a sound server that went away is opened anew, so that
    // the sound comes back once the server is back.
    CloseDevice();
    AwaitClosed();
    // SDL's audio brings up its event subsystem, which would otherwise turn
    // SIGINT and SIGTERM into quit events that nobody reads.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Report(std::string("cannot start SDL audio: ") + SDL_GetError());
        return false;
    }
    Impl* nobody = nullptr;
    if (!DeviceOwner().compare_exchange_strong(nobody, this)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        Report("the audio device is taken by another player in this program");
        return false;
    }
    // A fixed form: the renderers write 16-bit stereo at Rate, and SDL
    // converts if the hardware wants something else.
    if (Mix_OpenAudioDevice(Rate, AUDIO_S16SYS, 2, BufferFrames, nullptr, 0) != 0) {
        DeviceOwner().store(nullptr);
        Report(std::string("cannot open the audio device: ") + Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    deviceOpen_ = true;
    return true;
}

// SDL keeps calling a lost device's callback on a timer of its own, so a
// sound goes on playing into nothing; the only sign is the removal event.
bool SdlMultimediaControl::Impl::DeviceLost()
{
    bool lost = false;
    SDL_Event events[16];
    int n = 0;
    // Hotplug also queues "added" events that nobody else reads: drained here.
    while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0) {
        for (int i = 0; i < n; ++i)
            if (events[i].type == SDL_AUDIODEVICEREMOVED && events[i].adevice.iscapture == 0) lost = true;
    }
    return lost;
}

// Ends the audio thread and the stream on the sound server.
void SdlMultimediaControl::Impl::ReleaseDevice()
{
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    DeviceOwner().store(nullptr);
}

void SdlMultimediaControl::Impl::CloseDevice()
{
    if (!deviceOpen_) return;
    Unhook();
    deviceOpen_ = false;
    ReleaseDevice();
}

// The same off the GUI thread. Nothing else calls SDL's audio until
// AwaitClosed, which every opening passes first.
void SdlMultimediaControl::Impl::CloseDeviceSoon()
{
    if (!deviceOpen_) return;
    Unhook();
    deviceOpen_ = false;
    AwaitClosed();
    closer_ = std::thread(&Impl::ReleaseDevice);
}

void SdlMultimediaControl::Impl::AwaitClosed()
{
    if (closer_.joinable()) closer_.join();
}

// True when a synth is there or on its way.
bool SdlMultimediaControl::Impl::EnsureSynth()
{
    if (synth_ || loading_.valid()) return true;
    const std::string soundfont = AudioMidiSynth::ChooseSoundfont();
    // What can be told from a few bytes fails "Open" at once; the rest of the
    // font (up to 150 MB) is read on the loader's thread.
    if (const std::string cause = AudioMidiSynth::CheckSoundfont(soundfont); !cause.empty()) {
        Report(cause);
        return false;
    }
    loading_ = std::async(std::launch::async, [this, soundfont] {
        Loaded loaded;
        loaded.synth = AudioMidiSynth::Create(Rate, soundfont, loaded.cause);
        QMetaObject::invokeMethod(poster_.get(), [this] { SoundfontLoaded(); }, Qt::QueuedConnection);
        return loaded;
    });
    return true;
}

void SdlMultimediaControl::Impl::SoundfontLoaded()
{
    if (!loading_.valid()) return;
    Loaded loaded = loading_.get();
    synth_ = std::move(loaded.synth);
    if (!synth_) Report(loaded.cause);
    if (!startWhenLoaded_) return;
    startWhenLoaded_ = false;
    StartMidi();
}

// Starts the opened song; a failure is reported to a notified "Play".
void SdlMultimediaControl::Impl::StartMidi()
{
    if (synth_ && EnsureDevice() && synth_->Start(song_)) {
        Hook(Kind::Midi);
        idle_->stop();
        return;
    }
    deviceFailed = !synth_ || !deviceOpen_;
    const std::uint32_t generation = notifyGeneration_.exchange(0);
    if (generation != 0) Post(NotifyFailure, generation);
    IdleSoon();
}

void SdlMultimediaControl::Impl::Hook(Kind kind)
{
    ended_.store(false);
    hooked_ = kind;
    Mix_HookMusic(kind == Kind::Wave ? &Impl::RenderWave : &Impl::RenderMidi, this);
}

// Leaves nothing sounding and nothing to be reported.
void SdlMultimediaControl::Impl::HaltAll()
{
    notifyGeneration_.store(0);
    startWhenLoaded_ = false;
    Unhook();
}

void SdlMultimediaControl::Impl::Unhook()
{
    if (hooked_ == Kind::Nothing) return;
    // Unhooking takes the audio lock, so the renderer is not running while
    // the synth or the stream is changed afterwards.
    Mix_HookMusic(nullptr, nullptr);
    if (hooked_ == Kind::Midi) synth_->Stop();
    hooked_ = Kind::Nothing;
}

bool SdlMultimediaControl::Impl::Sounding() const
{
    return startWhenLoaded_ || (hooked_ != Kind::Nothing && !ended_.load());
}

void SdlMultimediaControl::Impl::IdleSoon()
{
    if (deviceOpen_ && !Sounding()) idle_->start();
}

// Leaves nothing sounding and nothing open; the device stays for a repeat.
void SdlMultimediaControl::Impl::Close()
{
    HaltAll();
    opened_ = Kind::Nothing;
    wave_.reset();
}

void SdlMultimediaControl::Impl::Open()
{
    Close();
    deviceFailed = false;
    AudioFileKind kind;
    if (deviceType == QLatin1String("WaveAudio")) {
        kind = AudioFileKind::Wave;
    } else if (deviceType == QLatin1String("Sequencer")) {
        kind = AudioFileKind::Midi;
    } else {
        return;
    }
    AudioFile file = AudioFile::Open(paths::DiskPath(fileName, paths::Wanted::File).toStdString(), kind);
    if (!file.IsOpen()) return;

    if (kind == AudioFileKind::Midi) {
        if (!EnsureDevice() || !EnsureSynth()) {
            deviceFailed = true;
            return;
        }
        song_ = file.TakeBytes();
        opened_ = Kind::Midi;
        return;
    }
    wave_ = AudioWaveStream::Open(file.ReleaseFd(), Rate);
    if (!wave_ || !EnsureDevice()) {
        deviceFailed = wave_ != nullptr;
        wave_.reset();
        return;
    }
    opened_ = Kind::Wave;
}

void SdlMultimediaControl::Impl::Play()
{
    HaltAll();
    const std::uint32_t generation = generation_;
    // Set before starting: a very short sound may end before the call returns.
    notifyGeneration_.store(notify ? generation : 0);
    if (opened_ == Kind::Midi && !synth_ && loading_.valid()) {
        startWhenLoaded_ = true;
        return;
    }
    if (opened_ == Kind::Midi) return StartMidi();
    if (opened_ == Kind::Wave && EnsureDevice()) {
        wave_->Rewind();
        Hook(Kind::Wave);
        return;
    }
    if (opened_ == Kind::Wave) deviceFailed = true;
    notifyGeneration_.store(0);
    if (notify) Post(NotifyFailure, generation);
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
        HaltAll();
    } else if (command == QLatin1String("Close")) {
        Close();
    }
    if (Sounding()) {
        idle_->stop();
    } else {
        IdleSoon();
    }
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
