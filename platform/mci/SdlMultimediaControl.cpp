#include "platform/mci/SdlMultimediaControl.h"

#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioMidiSynth.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

// 256 frames at 44.1 kHz is 5.8 ms: a sound that ends inside a buffer leaves
// the rest of that buffer silent before the restart can sound, so the buffer
// bounds the gap between two repetitions.
constexpr int BufferFrames = 256;
constexpr int WaveChannel = 0;

struct ChunkDeleter {
    void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
};

}  // namespace

class SdlMultimediaControl::Impl {
public:
    explicit Impl(SdlMultimediaControl& owner) : owner_(owner) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Command(const QString& command);

    QString deviceType;
    QString fileName;
    bool notify = false;

private:
    enum class Opened { Nothing, Wave, Midi };

    // The SDL audio subsystem, initialised once and quit when the control goes.
    struct AudioSubsystem {
        AudioSubsystem() = default;
        AudioSubsystem(const AudioSubsystem&) = delete;
        AudioSubsystem& operator=(const AudioSubsystem&) = delete;
        ~AudioSubsystem()
        {
            if (up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        bool up = false;
    };
    // The open mixer device; closing it stops the audio thread.
    struct Device {
        Device() = default;
        Device(const Device&) = delete;
        Device& operator=(const Device&) = delete;
        ~Device() { Close(); }
        void Close();
        bool open = false;
        int sampleRate = 0;
    };

    void Open();
    void Play();
    void Stop();
    bool EnsureDevice();
    bool EnsureSynth();
    void HaltAll();
    void Post(std::int16_t code, std::uint32_t generation);
    void Report(const std::string& cause);

    // Called on the audio thread with SDL's audio lock held: they only flip
    // an atomic and post.
    static void SDLCALL OnChannelFinished(int channel);
    static void SDLCALL RenderMidi(void* self, Uint8* stream, int len);
    void PlaybackEnded();
    // SDL_mixer's channel-finished callback carries no context: the one
    // control that owns the device.
    static std::atomic<Impl*>& DeviceOwner();

    SdlMultimediaControl& owner_;
    std::set<std::string> reported_;
    Opened opened_ = Opened::Nothing;
    bool midiHooked_ = false;
    // Bumped by every command; a posted end that no longer matches it belongs
    // to a playback that was stopped, closed or restarted since.
    std::uint32_t generation_ = 0;
    // The generation of the notified playback that is sounding, else 0.
    std::atomic<std::uint32_t> notifyGeneration_{0};

    // Declared in the order they are set up; destroyed in reverse. The poster
    // outlives the audio thread, which posts to it.
    std::unique_ptr<QObject> poster_ = std::make_unique<QObject>();
    AudioSubsystem subsystem_;
    std::unique_ptr<AudioMidiSynth> synth_;
    std::vector<unsigned char> song_;
    Device device_;
    // The last wave file decoded, kept across Close so the repeat does not
    // decode it again.
    std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk_;
    AudioFileIdentity chunkIdentity_;
};

std::atomic<SdlMultimediaControl::Impl*>& SdlMultimediaControl::Impl::DeviceOwner()
{
    static std::atomic<Impl*> owner{nullptr};
    return owner;
}

void SdlMultimediaControl::Impl::Device::Close()
{
    if (!open) return;
    Mix_HookMusic(nullptr, nullptr);
    Mix_ChannelFinished(nullptr);
    Mix_CloseAudio();
    DeviceOwner().store(nullptr);
    open = false;
}

SdlMultimediaControl::Impl::~Impl()
{
    notifyGeneration_.store(0);
    HaltAll();
    // The chunk must go while the device is still open; the members after it
    // then go in reverse order of set-up.
    chunk_.reset();
    device_.Close();
}

void SdlMultimediaControl::Impl::Report(const std::string& cause)
{
    if (reported_.insert(cause).second) std::fprintf(stderr, "sounds-setting: no sound: %s\n", cause.c_str());
}

void SdlMultimediaControl::Impl::Post(std::int16_t code, std::uint32_t generation)
{
    QMetaObject::invokeMethod(
        poster_.get(),
        [this, code, generation] {
            // A failure is reported whatever came after; a success only while
            // its playback is still the current one.
            if (code == NotifySuccessful && generation != generation_) return;
            try {
                owner_.RaiseDone(code);
            } catch (...) {
                // An exception must not unwind through Qt's event loop.
                std::fprintf(stderr, "sounds-setting: the sound completion handler failed\n");
            }
        },
        Qt::QueuedConnection);
}

void SdlMultimediaControl::Impl::PlaybackEnded()
{
    const std::uint32_t generation = notifyGeneration_.exchange(0);
    if (generation != 0) Post(NotifySuccessful, generation);
}

void SDLCALL SdlMultimediaControl::Impl::OnChannelFinished(int channel)
{
    if (channel != WaveChannel) return;
    if (Impl* self = DeviceOwner().load()) self->PlaybackEnded();
}

void SDLCALL SdlMultimediaControl::Impl::RenderMidi(void* self, Uint8* stream, int len)
{
    auto* impl = static_cast<Impl*>(self);
    if (impl->synth_->Render(reinterpret_cast<std::int16_t*>(stream), len / 4)) impl->PlaybackEnded();
}

bool SdlMultimediaControl::Impl::EnsureDevice()
{
    if (device_.open) return true;
    if (!subsystem_.up) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            Report(std::string("cannot start SDL audio: ") + SDL_GetError());
            return false;
        }
        subsystem_.up = true;
    }
    Impl* nobody = nullptr;
    if (!DeviceOwner().compare_exchange_strong(nobody, this)) {
        Report("the audio device is taken by another player in this program");
        return false;
    }
    // Only the rate may differ from what is asked: the MIDI renderer writes
    // 16-bit stereo, and SDL converts if the hardware wants something else.
    if (Mix_OpenAudioDevice(44100, AUDIO_S16SYS, 2, BufferFrames, nullptr, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) != 0) {
        DeviceOwner().store(nullptr);
        Report(std::string("cannot open the audio device: ") + Mix_GetError());
        return false;
    }
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    device_.open = true;
    device_.sampleRate = rate;
    Mix_ChannelFinished(&Impl::OnChannelFinished);
    return true;
}

bool SdlMultimediaControl::Impl::EnsureSynth()
{
    if (synth_) return true;
    std::string cause;
    synth_ = AudioMidiSynth::Create(device_.sampleRate, AudioMidiSynth::ChooseSoundfont(), cause);
    if (!synth_) Report(cause);
    return synth_ != nullptr;
}

// Leaves nothing sounding and nothing to be reported.
void SdlMultimediaControl::Impl::HaltAll()
{
    notifyGeneration_.store(0);
    if (!device_.open) return;
    // Halting calls the finished callback right here; the generation above
    // makes it drop that call.
    Mix_HaltChannel(WaveChannel);
    if (midiHooked_) {
        // Unhooking takes the audio lock, so the renderer is not running
        // while the synth is changed.
        Mix_HookMusic(nullptr, nullptr);
        midiHooked_ = false;
        synth_->Stop();
    }
}

void SdlMultimediaControl::Impl::Stop()
{
    HaltAll();
}

void SdlMultimediaControl::Impl::Open()
{
    HaltAll();
    opened_ = Opened::Nothing;
    AudioFileKind kind;
    if (deviceType == QLatin1String("WaveAudio")) {
        kind = AudioFileKind::Wave;
    } else if (deviceType == QLatin1String("Sequencer")) {
        kind = AudioFileKind::Midi;
    } else {
        return;
    }
    AudioFile file = AudioFile::Open(QFile::encodeName(fileName).toStdString(), kind);
    if (!file.IsOpen() || !EnsureDevice()) return;

    if (kind == AudioFileKind::Midi) {
        if (!EnsureSynth()) return;
        song_ = file.Bytes();
        opened_ = Opened::Midi;
        return;
    }
    if (!chunk_ || !(chunkIdentity_ == file.Identity())) {
        chunk_.reset();
        FILE* stream = ::fdopen(file.ReleaseFd(), "rb");
        SDL_RWops* rw = stream ? SDL_RWFromFP(stream, SDL_TRUE) : nullptr;
        if (!rw) {
            if (stream) std::fclose(stream);
            return;
        }
        chunk_.reset(Mix_LoadWAV_RW(rw, 1));
        // A wave file with no samples would end before anything sounds.
        if (chunk_ && chunk_->alen == 0) chunk_.reset();
        if (!chunk_) return;
        chunkIdentity_ = file.Identity();
    }
    opened_ = Opened::Wave;
}

void SdlMultimediaControl::Impl::Play()
{
    HaltAll();
    const std::uint32_t generation = generation_;
    bool started = false;
    // Set before starting: a very short sound may end before the call returns.
    notifyGeneration_.store(notify ? generation : 0);
    if (opened_ == Opened::Wave) {
        started = Mix_PlayChannel(WaveChannel, chunk_.get(), 0) == WaveChannel;
    } else if (opened_ == Opened::Midi) {
        started = synth_->Start(song_);
        if (started) {
            Mix_HookMusic(&Impl::RenderMidi, this);
            midiHooked_ = true;
        }
    }
    if (!started) {
        notifyGeneration_.store(0);
        if (notify) Post(NotifyFailure, generation);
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
        HaltAll();
        opened_ = Opened::Nothing;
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

void SdlMultimediaControl::SetWait(bool)
{
    // "Play" never blocks, so nothing waits.
}

void SdlMultimediaControl::SetShareable(bool)
{
    // The device is this program's alone either way.
}

}  // namespace platform
