#include "platform/mci/AudioDevice.h"

#include "platform/mci/AudioCalls.h"
#include "platform/mci/Source.h"

#include <SDL.h>
#include <alsa/error.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// 256 frames at 44.1 kHz is 5.8 ms: a sound that ends inside a buffer leaves
// the rest of that buffer silent before the restart can sound, so the buffer
// bounds the gap between two repetitions.
constexpr int BufferFrames = 256;

// SDL's audio state (its subsystem count, the driver chosen at its start) is
// process-wide, so the workers of two devices take turns with it.
std::mutex& SdlAudioLock()
{
    static std::mutex lock;
    return lock;
}

// libasound prints its own lines for every card and plugin it fails to open
// before SDL gives up on it; the cause that matters comes back through
// SDL_GetError as one line of ours.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// What the desktop's volume control shows for the stream (the icon and, on
// PulseAudio, the role come from the environment, which the program's main
// sets before any thread starts).
void NameTheStream()
{
    SDL_SetHint(SDL_HINT_APP_NAME, "Sounds Setting");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Sounds Setting");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Sound preview");
    // Filed with the desktop's event sounds, whose volume the preview is
    // there to show.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "event");
    // SDL's audio brings up its event subsystem, which would otherwise turn
    // SIGINT and SIGTERM into quit events that nobody reads.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
}

// Why no device opened. Left to choose, SDL starts with the sound server's
// driver and, when the server does not answer, settles on the next one (the
// sound card's), whose failure is then all SDL_GetError tells: on a desktop
// with a sound server that is not what failed.
std::string OpenFailure(const std::string& openError, const std::string& skipped)
{
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    const char* first = SDL_GetNumAudioDrivers() > 0 ? SDL_GetAudioDriver(0) : nullptr;
    const char* current = SDL_GetCurrentAudioDriver();
    if ((chosen && *chosen) || !first || !current || std::strcmp(first, current) == 0 || skipped.empty())
        return "cannot open the audio device: " + openError;
    return std::string("the sound server does not answer (SDL's ") + first + " driver: " + skipped + ")";
}

}  // namespace

// The open stream; worker thread only.
struct AudioDevice::Stream {
    SDL_AudioDeviceID id = 0;

    static std::unique_ptr<Stream> Open(AudioDevice& device, std::string& cause)
    {
        NoteAudioCall(AudioCall::DeviceOpen);
        std::lock_guard<std::mutex> sdl(SdlAudioLock());
        NameTheStream();
        snd_lib_error_set_handler(&QuietAlsa);
        SDL_ClearError();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            cause = std::string("cannot start SDL audio: ") + SDL_GetError();
            return nullptr;
        }
        // What the drivers SDL tried before the one it settled on said.
        const std::string skipped = SDL_GetError();
        // A fixed form: the sources write 16-bit stereo at Rate, and SDL
        // converts if the hardware wants something else.
        SDL_AudioSpec want{};
        want.freq = Rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = BufferFrames;
        want.callback = [](void* self, Uint8* bytes, int length) { RenderInto(self, bytes, length); };
        want.userdata = &device;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id == 0) {
            cause = OpenFailure(SDL_GetError(), skipped);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
        // Hotplug queues events that nobody reads.
        SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
        auto stream = std::make_unique<Stream>();
        stream->id = id;
        SDL_PauseAudioDevice(id, 0);
        return stream;
    }

    // Waits for SDL's audio thread, and that for the server.
    ~Stream()
    {
        NoteAudioCall(AudioCall::DeviceClose);
        std::lock_guard<std::mutex> sdl(SdlAudioLock());
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

AudioDevice::AudioDevice(Events events)
    : events_(std::move(events)), poster_(std::make_unique<QObject>()), idle_(std::make_unique<QTimer>())
{
    idle_->setSingleShot(true);
    idle_->setInterval(IdleCloseMs);
    QObject::connect(idle_.get(), &QTimer::timeout, poster_.get(), [this] { CloseIdle(); });
    worker_ = std::thread(&AudioDevice::Work, this);
}

AudioDevice::~AudioDevice()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void AudioDevice::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(poster_.get(), std::move(call), Qt::QueuedConnection);
}

std::uint64_t AudioDevice::Acquire()
{
    idle_->stop();
    std::uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        closeOrdered_ = false;
        if (open_ && !lost_.load()) return 0;
        request = ++requested_;
    }
    wake_.notify_all();
    return request;
}

void AudioDevice::ReleaseSoon()
{
    if (!idle_->isActive()) idle_->start();
}

void AudioDevice::CloseIdle()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        closeOrdered_ = true;
    }
    wake_.notify_all();
}

void AudioDevice::Play(Source* source)
{
    std::lock_guard<std::mutex> lock(renderLock_);
    source_ = source;
    playing_ = source;
    ended_.store(false);
}

bool AudioDevice::Sounding() const
{
    return playing_ && !ended_.load();
}

void AudioDevice::RenderInto(void* self, std::uint8_t* bytes, int length)
{
    auto& device = *static_cast<AudioDevice*>(self);
    auto* stereo = reinterpret_cast<std::int16_t*>(bytes);
    const int frames = length / 4;
    // A stream the server took away is disabled, and SDL goes on calling
    // this on a timer of its own: the sound would play on into nothing.
    if (const std::uint32_t id = device.openId_.load(); id != 0 && SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED)
        device.lost_.store(true);
    std::lock_guard<std::mutex> lock(device.renderLock_);
    if (!device.source_) {
        std::memset(bytes, 0, static_cast<std::size_t>(length));
        return;
    }
    // Rendered on after its end, so that the tails of a song ring out.
    if (device.source_->Render(stereo, frames) && !device.ended_.exchange(true)) device.events_.ended();
}

void AudioDevice::Work()
{
    std::uint64_t served = 0;
    std::unique_lock<std::mutex> lock(lock_);
    while (!quit_) {
        if (served != requested_) {
            const std::uint64_t request = requested_;
            lock.unlock();
            std::string cause;
            // A stream lost to a server that went away is opened anew, so the
            // sound comes back once the server is back.
            if (stream_ && lost_.load()) {
                openId_.store(0);
                stream_.reset();
            }
            lost_.store(false);
            if (!stream_) stream_ = Stream::Open(*this, cause);
            if (stream_) {
                openId_.store(stream_->id);
                Post([this, request] { events_.ready(request); });
            } else {
                Post([this, request, cause] { events_.failed(request, cause); });
            }
            lock.lock();
            served = request;
            open_ = stream_ != nullptr;
            continue;
        }
        if (!closeOrdered_) {
            wake_.wait(lock);
            continue;
        }
        closeOrdered_ = false;
        open_ = false;
        lock.unlock();
        openId_.store(0);
        stream_.reset();
        // Answered also when nothing was open: what the idle device lets go
        // of goes then, whether the stream ever opened or not.
        Post([this] { events_.closed(); });
        lock.lock();
    }
    lock.unlock();
    openId_.store(0);
    stream_.reset();
}

}  // namespace platform
