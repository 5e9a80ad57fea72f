// Sound preview timing through SDL's disk driver (real-time pace): the
// silence between two repetitions when every end restarts the file, for a
// wave and a MIDI file, beside the files' own leading and trailing silence.
// (The time from "Play" to the first sound is bench/play_probe.py's: the disk
// driver writes through a 4 KiB stdio buffer, too coarse to time it.)
//
//   audio_bench [--runs N] [--repeats R] [--tsv] [WAVE MIDI]
//   audio_bench --stream [--runs N] [--soundfont SF2]
//   audio_bench --device [--runs N]
//   audio_bench --midi-memory [--soundfont SF2]
//
// --stream measures what a long wave file and the large soundfont cost:
// resident memory while a 60-minute 48 kHz 24-bit stereo file plays against
// the idle program, "Open" of it against a 1-second file of the same form,
// the process's CPU 10 s after "Stop" against before any sound, and the
// longest the GUI thread is held by the first MIDI "Play" against loading
// the soundfont on it.
//
// --device: the longest the GUI thread is held by "Play", "Stop" and a "Play"
// after the idle close, with the device healthy and stalled (its writes
// blocked, as on a stalled sound server). --midi-memory: resident memory
// before the first sound, during a MIDI preview and 10 s after "Stop", with
// the large soundfont; run it as a process of its own.
//
// Without files it measures make-samples' ding.wav and tune.mid. A sample
// sounds when it is above -60 dBFS in either channel.
#include "bench/Median.h"
#include "platform/mci/AudioDevice.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/SdlMultimediaControl.h"
#include "tests/support/Rss.h"
#include "tests/support/SoundBytes.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Loud = 32;
constexpr int Rate = 44100;


// Reads what SDL's disk driver writes, through a FIFO, as it comes: the
// silence before the first sound after each "Play", counted in frames. A
// thread of its own drains the FIFO, so the driver never waits for it.
struct Tap {
    explicit Tap(const fs::path& fifo)
    {
        ::mkfifo(fifo.c_str(), 0600);
        // Opened without waiting for the writer; the second descriptor keeps
        // the FIFO from reading as ended between two device openings.
        fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        keepOpen = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        reader = std::thread([this] { Read(); });
    }
    ~Tap()
    {
        quit.store(true);
        const char zero[4] = {};
        [[maybe_unused]] const ssize_t n = ::write(keepOpen, zero, sizeof zero);
        reader.join();
        ::close(keepOpen);
        ::close(fd);
    }
    // The next sound is that of a "Play" issued now.
    void Arm() { armed.store(true); }

    void Read()
    {
        std::vector<std::int16_t> buffer(4096);
        while (!quit.load()) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size() * 2);
            if (n <= 0) continue;
            const std::lock_guard<std::mutex> hold(lock);
            for (ssize_t i = 0; i + 1 < n / 2; i += 2, ++frames) {
                if (std::abs(buffer[i]) <= Loud && std::abs(buffer[i + 1]) <= Loud) continue;
                // The driver's stdio buffer may still hold the end of the
                // sound before: the restart is the first sound after a
                // silence longer than a zero crossing.
                const long long silent = frames - lastLoud - 1;
                if (lastLoud >= 0 && silent >= MinSilentFrames && armed.exchange(false))
                    gapMs.push_back(double(silent) * 1000.0 / Rate);
                lastLoud = frames;
            }
        }
    }
    std::vector<double> Gaps()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return gapMs;
    }

    static constexpr long long MinSilentFrames = 8;
    int fd = -1, keepOpen = -1;
    std::atomic<bool> armed{false}, quit{false};
    std::mutex lock;
    std::vector<double> gapMs;  // per restart
    long long frames = 0, lastLoud = -1;
    std::thread reader;
};

void ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// This program's control, driven as the settings window drives it: the
// silence between repetitions.
void RunControl(const fs::path& file, bool midi, int repeats, const fs::path& dir, std::vector<double>& gaps)
{
    const fs::path fifo = dir / "out.fifo";
    fs::remove(fifo);
    std::optional<Tap> tap;
    tap.emplace(fifo);
    setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    int ends = 0;
    {
        platform::SdlMultimediaControl control;
        bool warming = false;
        control.OnDone([&](std::int16_t code) {
            if (warming) {
                warming = false;
                return;
            }
            if (code != 1 || ++ends > repeats) return;
            control.SetCommand("Close");
            control.SetCommand("Open");
            tap->Arm();
            control.SetCommand("Play");
        });
        control.SetNotify(true);
        control.SetWait(true);
        control.SetShareable(false);
        control.SetDeviceType(midi ? "Sequencer" : "WaveAudio");
        control.SetFileName(QString::fromStdString(file.string()));
        control.SetCommand("Close");
        // The device and the synth come up in the background: one playing
        // to its end makes sure they are there.
        control.SetCommand("Open");
        warming = true;
        control.SetCommand("Play");
        ProcessEventsUntil([&] { return !warming; }, 20000);
        control.SetCommand("Close");
        control.SetCommand("Open");
        control.SetCommand("Play");
        ProcessEventsUntil([&] { return ends > repeats; }, 60000);
        control.SetCommand("Stop");
        control.SetCommand("Close");
    }
    const std::vector<double> got = tap->Gaps();
    gaps.insert(gaps.end(), got.begin(), got.end());
}

struct OwnSilence {
    double leadingMs = -1, trailingMs = -1;
};

OwnSilence WaveSilence(const fs::path& file)
{
    OwnSilence own;
    SDL_AudioSpec wavFormat;
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(file.c_str(), &wavFormat, &buf, &len)) return own;
    if (wavFormat.format == AUDIO_S16LSB) {
        const auto* s = reinterpret_cast<const Sint16*>(buf);
        const long frames = long(len / 2 / wavFormat.channels);
        long first = frames, last = -1;
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < wavFormat.channels; ++c)
                if (std::abs(s[f * wavFormat.channels + c]) > Loud) {
                    first = std::min(first, f);
                    last = f;
                }
        own.leadingMs = double(first) * 1000.0 / wavFormat.freq;
        own.trailingMs = double(frames - 1 - last) * 1000.0 / wavFormat.freq;
    }
    SDL_FreeWAV(buf);
    return own;
}

// The song rendered on its own, at the gain the control uses: silence before
// its first sound, and between its last sound and its last event.
OwnSilence MidiSilence(const fs::path& file, const std::string& soundfont)
{
    OwnSilence own;
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = nullptr;
    if (fluid_synth_sfload(synth, soundfont.c_str(), 1) != FLUID_FAILED) {
        player = new_fluid_player(synth);
        fluid_player_add(player, file.c_str());
        fluid_player_play(player);
        float block[2 * 64];
        long frame = 0, first = -1, last = -1, endFrame = -1;
        for (; frame < 60L * Rate && (endFrame < 0 || frame < endFrame + 5L * Rate); frame += 64) {
            fluid_synth_write_float(synth, 64, block, 0, 2, block, 1, 2);
            for (int i = 0; i < 128; ++i)
                if (std::abs(block[i]) * 32767 > Loud) {
                    if (first < 0) first = frame + i / 2;
                    last = frame + i / 2;
                }
            const int total = fluid_player_get_total_ticks(player);
            if (endFrame < 0 && total > 0 && fluid_player_get_current_tick(player) >= total) endFrame = frame + 64;
        }
        own.leadingMs = double(first) * 1000.0 / Rate;
        own.trailingMs = std::max(0.0, double(endFrame - last - 1) * 1000.0 / Rate);
    }
    if (player) delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return own;
}

}  // namespace

namespace stream {

using testsupport::RssMiB;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A 48 kHz 24-bit stereo wave of `seconds`, its samples a hole in the file
// (silence, and no disk taken): decoding it is all the same work.
void LongWave(const fs::path& path, std::uint32_t seconds)
{
    const std::uint64_t bytes = std::uint64_t{seconds} * 48000 * 6;
    testsupport::WriteFile(path, testsupport::WaveHeader({1, 2, 48000, 6, 24}, static_cast<std::uint32_t>(bytes)));
    fs::resize_file(path, 44 + bytes);
}

void Spin(int ms)
{
    ProcessEventsUntil([] { return false; }, ms);
}

// The event loop as the window's: sleeps in poll until something is due.
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double IdleCpuPercent(int ms)
{
    const double c0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    Idle(ms);
    return 100.0 * (CpuSeconds() - c0) / (double(t.nsecsElapsed()) / 1e9);
}

double Ms(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// One note of half a second.
void WriteSong(const fs::path& song)
{
    std::ofstream o(song, std::ios::binary);
    const unsigned char midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xF4, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                  0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 64, 0, 0xFF, 0x2F};
    o.write(reinterpret_cast<const char*>(midi), sizeof midi);
    o.put(0);
}

int Run(int runs, const std::string& soundfont, const fs::path& dir)
{
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    const fs::path hour = dir / "hour.wav", second = dir / "second.wav";
    LongWave(hour, 3600);
    LongWave(second, 1);

    platform::SdlMultimediaControl control;
    control.SetNotify(true);
    control.SetDeviceType("WaveAudio");
    Idle(1000);
    const double cpuBefore = IdleCpuPercent(5000);
    const double rssIdle = RssMiB();

    std::vector<double> openHour, openSecond;
    for (int i = 0; i < runs; ++i) {
        for (const fs::path* f : {&hour, &second}) {
            control.SetFileName(QString::fromStdString(f->string()));
            control.SetCommand("Close");
            (f == &hour ? openHour : openSecond).push_back(Ms([&] { control.SetCommand("Open"); }));
        }
    }
    control.SetFileName(QString::fromStdString(hour.string()));
    control.SetCommand("Close");
    control.SetCommand("Open");
    control.SetCommand("Play");
    double rssPlaying = 0;
    for (int i = 0; i < 10; ++i) {
        Spin(1000);
        rssPlaying = std::max(rssPlaying, RssMiB());
    }
    control.SetCommand("Stop");
    control.SetCommand("Close");
    Idle(10000);
    const double cpuAfter = IdleCpuPercent(5000);

    // The first MIDI "Play" of a fresh control, the soundfont's pages warm.
    setenv("SDL_SOUNDFONTS", soundfont.c_str(), 1);
    const fs::path song = dir / "song.mid";
    WriteSong(song);
    std::vector<double> blockMs, loadMs;
    for (int i = 0; i < std::max(3, runs / 4); ++i) {
        loadMs.push_back(Ms([&] {
            std::string cause;
            platform::AudioMidiSynth::Create(Rate, soundfont, cause);
        }));
        platform::SdlMultimediaControl fresh;
        int done = 0;
        fresh.OnDone([&](std::int16_t) { ++done; });
        fresh.SetNotify(true);
        fresh.SetDeviceType("Sequencer");
        fresh.SetFileName(QString::fromStdString(song.string()));
        double longest = 0;
        for (const char* c : {"Close", "Open", "Play"})
            longest = std::max(longest, Ms([&] { fresh.SetCommand(c); }));
        blockMs.push_back(longest);
        ProcessEventsUntil([&] { return done > 0; }, 20000);
        fresh.SetCommand("Stop");
        fresh.SetCommand("Close");
    }

    std::printf("bench\tfigure\tprogram\tbaseline\n");
    std::printf("stream\trss_mib\t%.2f\t%.2f\n", rssPlaying, rssIdle);
    std::printf("stream\topen_ms\t%.3f\t%.3f\n", bench::Median(openHour), bench::Median(openSecond));
    std::printf("stream\tidle_cpu_pct\t%.3f\t%.3f\n", cpuAfter, cpuBefore);
    std::printf("stream\tmidi_block_ms\t%.3f\t%.3f\n", bench::Median(blockMs), bench::Median(loadMs));
    return 0;
}

}  // namespace stream

namespace device {

using stream::Idle;
using stream::Ms;
using stream::RssMiB;
using stream::Spin;

// The disk driver writes into a FIFO drained by a thread that can stop
// reading: the device's writes then block, as they do on a stalled sound
// server, and so does closing it.
struct Drain {
    explicit Drain(const fs::path& fifo)
    {
        ::mkfifo(fifo.c_str(), 0600);
        fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        keepOpen = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        reader = std::thread([this] {
            char buffer[4096];
            while (!quit.load()) {
                if (paused.load() || ::read(fd, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Drain()
    {
        paused.store(false);
        quit.store(true);
        reader.join();
        ::close(keepOpen);
        ::close(fd);
    }
    int fd = -1, keepOpen = -1;
    std::atomic<bool> paused{false}, quit{false};
    std::thread reader;
};

// The longest single command of `commands`.
double Hold(platform::SdlMultimediaControl& control, std::initializer_list<const char*> commands)
{
    double longest = 0;
    for (const char* c : commands) longest = std::max(longest, Ms([&] { control.SetCommand(c); }));
    return longest;
}

// The longest the GUI thread is held by "Play" (Close, Open, Play), "Stop"
// (Stop, Close) and a "Play" after the idle close, with the device healthy
// and with it stalled from just before "Stop" on.
int Run(int runs, const fs::path& dir)
{
    const fs::path fifo = dir / "device.fifo", tone = dir / "tone.wav";
    stream::LongWave(tone, 1);
    Drain drain(fifo);
    setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    struct Figures {
        std::vector<double> play, stop, playAfterIdle;
    } healthy, stalled;
    for (int run = 0; run < runs; ++run) {
        for (Figures* f : {&healthy, &stalled}) {
            platform::SdlMultimediaControl control;
            control.SetNotify(true);
            control.SetDeviceType("WaveAudio");
            control.SetFileName(QString::fromStdString(tone.string()));
            f->play.push_back(Hold(control, {"Close", "Open", "Play"}));
            Spin(500);
            if (f == &stalled) {
                drain.paused.store(true);
                Spin(500);  // the FIFO fills; the device's writes block
            }
            f->stop.push_back(Hold(control, {"Stop", "Close"}));
            // The idle close starts, and on the stalled device waits.
            Idle(platform::AudioDevice::IdleCloseMs + 1000);
            f->playAfterIdle.push_back(Hold(control, {"Close", "Open", "Play"}));
            Spin(300);
            Hold(control, {"Stop", "Close"});
            drain.paused.store(false);
        }
    }
    std::printf("bench\tfigure\tstalled\thealthy\n");
    std::printf("device\tplay_hold_ms\t%.3f\t%.3f\n", bench::Median(stalled.play), bench::Median(healthy.play));
    std::printf("device\tstop_hold_ms\t%.3f\t%.3f\n", bench::Median(stalled.stop), bench::Median(healthy.stop));
    std::printf("device\tplay_after_idle_hold_ms\t%.3f\t%.3f\n", bench::Median(stalled.playAfterIdle),
                bench::Median(healthy.playAfterIdle));
    return 0;
}

// Resident memory before the first sound, while a MIDI preview repeats and
// 10 s after "Stop", with `soundfont`.
int Memory(const std::string& soundfont, const fs::path& dir)
{
    setenv("SDL_SOUNDFONTS", soundfont.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    const fs::path song = dir / "song.mid";
    stream::WriteSong(song);
    platform::SdlMultimediaControl control;
    const auto playSirena = [&] { Hold(control, {"Close", "Open", "Play"}); };
    control.OnDone([&](std::int16_t code) {
        if (code == 1) playSirena();
    });
    control.SetNotify(true);
    control.SetDeviceType("Sequencer");
    control.SetFileName(QString::fromStdString(song.string()));
    Idle(500);
    const double before = RssMiB();
    playSirena();
    double during = 0;
    for (int i = 0; i < 6; ++i) {
        Idle(500);
        during = std::max(during, RssMiB());
    }
    Hold(control, {"Stop", "Close"});
    Idle(10000);
    const double after = RssMiB();
    std::printf("bench\tfigure\tprogram\tbaseline\n");
    std::printf("midi_memory\trss_during_mib\t%.2f\t%.2f\n", during, before);
    std::printf("midi_memory\trss_10s_after_stop_mib\t%.2f\t%.2f\n", after, before);
    return 0;
}

}  // namespace device

int main(int argc, char** argv)
{
    int runs = 5, repeats = 3;
    bool tsv = false, streaming = false, devices = false, memory = false;
    std::string largeSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--repeats" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
        else if (a == "--tsv") tsv = true;
        else if (a == "--stream") streaming = true;
        else if (a == "--device") devices = true;
        else if (a == "--midi-memory") memory = true;
        else if (a == "--soundfont" && i + 1 < argc) largeSoundfont = argv[++i];
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: audio_bench [--runs N] [--repeats R] [--tsv] [WAVE MIDI]\n");
            return 2;
        } else files.push_back(a);
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real-time pace
    QCoreApplication app(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("audio-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (streaming || devices || memory) {
        const int rc = streaming ? stream::Run(runs, largeSoundfont, dir)
                       : devices ? device::Run(runs, dir)
                                 : device::Memory(largeSoundfont, dir);
        fs::remove_all(dir);
        return rc;
    }
    if (files.size() != 2) {
        const std::string make = std::string(MAKE_SAMPLES) + " " + dir.string();
        if (std::system(make.c_str()) != 0) return 1;
        files = {(dir / "ding.wav").string(), (dir / "tune.mid").string()};
    }
    const std::string soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    setenv("SDL_SOUNDFONTS", soundfont.c_str(), 1);

    struct Row {
        const char* file;
        std::vector<double> gapMs;
        OwnSilence own;
    } rows[] = {{"wave", {}, WaveSilence(files[0])}, {"midi", {}, MidiSilence(files[1], soundfont)}};
    for (int run = 0; run < runs; ++run) {
        RunControl(files[0], false, repeats, dir, rows[0].gapMs);
        RunControl(files[1], true, repeats, dir, rows[1].gapMs);
    }
    fs::remove_all(dir);

    if (tsv) {
        std::printf("bench\tfile\thow\tgap_ms\town_leading_ms\town_trailing_ms\tsamples\n");
        for (const Row& r : rows)
            std::printf("audio\t%s\tthis control\t%.2f\t%.2f\t%.2f\t%zu\n", r.file, bench::Median(r.gapMs),
                        r.own.leadingMs, r.own.trailingMs, r.gapMs.size());
        return 0;
    }
    std::printf("Medians over %d runs of %d repetitions (disk driver, 256-frame buffers, 44.1 kHz):\n", runs,
                repeats);
    std::printf("%-5s %12s %16s\n", "file", "gap", "own lead+trail");
    for (const Row& r : rows)
        std::printf("%-5s %9.1f ms %7.1f+%.1f ms\n", r.file, bench::Median(r.gapMs), r.own.leadingMs,
                    r.own.trailingMs);
    return 0;
}
