// The multimedia control with real audio: SDL's disk driver writes the exact
// samples played to a file, which the tests then read back.
#include "platform/mci/AudioDevice.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/SdlMultimediaControl.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Rss.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ProcessEventsFor;
using testsupport::ProcessEventsUntil;

using platform::MultimediaControl;
using platform::SdlMultimediaControl;
namespace fs = std::filesystem;

constexpr int Rate = 44100;       // what the control asks the device for
constexpr int Loud = 32;          // above -60 dBFS a sample is not silence
constexpr double MsPerFrame = 1000.0 / Rate;

// --- fixtures, written byte by byte -----------------------------------------

using testsupport::Bytes;
using testsupport::MidiFile;
using testsupport::Put;
using testsupport::Wave;
using testsupport::WriteFile;

// A tone that sounds from its first sample to its last.
std::vector<std::int16_t> Tone(int frames)
{
    std::vector<std::int16_t> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(8000 * std::sin(0.0627 * (i + 4)));
    return s;
}

// Format 0 MIDI at one tick per millisecond (500 ticks a quarter at 120 bpm).
// Each note is {key, on at ms, off at ms}; the track ends at `endMs`.
struct Note {
    int key, onMs, offMs;
};
Bytes Midi(const std::vector<Note>& notes, int endMs)
{
    struct Event {
        int at;
        unsigned char status, key, velocity;
    };
    std::vector<Event> events;
    for (const Note& n : notes) {
        events.push_back({n.onMs, 0x90, static_cast<unsigned char>(n.key), 100});
        events.push_back({n.offMs, 0x80, static_cast<unsigned char>(n.key), 64});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x00};  // tempo, piano
    int now = 0;
    auto delta = [&](int at) {
        auto d = static_cast<std::uint32_t>(at - now);
        now = at;
        Bytes v = {static_cast<unsigned char>(d & 0x7F)};
        while (d >>= 7) v.insert(v.begin(), static_cast<unsigned char>(0x80 | (d & 0x7F)));
        track.insert(track.end(), v.begin(), v.end());
    };
    for (const Event& e : events) {
        delta(e.at);
        track.insert(track.end(), {e.status, e.key, e.velocity});
    }
    delta(endMs);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    return MidiFile(track, 0, 1, 500);
}

// --- driving the control as the settings window does -------------------------

// The preview's side of the control: "Play" configures and starts, every
// Done(1) issues "Close", "Open", "Play" again, "Stop" ends it.
struct Preview {
    explicit Preview(MultimediaControl& c) : control(c)
    {
        control.OnDone([this](std::int16_t code) {
            // The notification must be an event of its own, not a call made
            // from inside a command.
            if (inCommand) raisedInsideCommand = true;
            codes.push_back(code);
            if (code == MultimediaControl::NotifySuccessful) PlaySirena();
        });
    }
    void Command(const char* c)
    {
        inCommand = true;
        QElapsedTimer t;
        t.start();
        control.SetCommand(QString::fromLatin1(c));
        slowestCommandMs = std::max(slowestCommandMs, t.elapsed());
        inCommand = false;
    }
    void Play(const QString& deviceType, const QString& path)
    {
        control.SetNotify(true);
        control.SetWait(true);
        control.SetShareable(false);
        control.SetDeviceType(deviceType);
        control.SetFileName(path);
        PlaySirena();
    }
    void PlaySirena()
    {
        Command("Close");
        Command("Open");
        Command("Play");
    }
    void StopSirena()
    {
        Command("Stop");
        Command("Close");
    }
    int Count(std::int16_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }

    MultimediaControl& control;
    std::vector<std::int16_t> codes;
    bool inCommand = false;
    bool raisedInsideCommand = false;
    qint64 slowestCommandMs = 0;
};

// What the disk driver wrote (16-bit stereo, little endian): the left channel,
// or the louder of the two in each frame.
enum class Take { Left, Peak };
std::vector<std::int16_t> Output(const fs::path& raw, Take take, std::uintmax_t fromByte = 0)
{
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    std::vector<std::int16_t> out;
    for (std::size_t i = fromByte & ~std::uintmax_t{3}; i + 3 < bytes.size(); i += 4) {
        const int left = sample(i), right = sample(i + 2);
        out.push_back(static_cast<std::int16_t>(take == Take::Left ? left : std::max(std::abs(left), std::abs(right))));
    }
    return out;
}

// The attacks that follow a silence of at least 2 ms (or start the output),
// each with the length of that silence in frames. A decaying tail that hovers
// around the silence level is no attack.
struct Onset {
    std::size_t at;
    std::size_t silenceBefore;
};
std::vector<Onset> Attacks(const std::vector<std::int16_t>& peak)
{
    constexpr int Attack = 500;
    constexpr std::size_t MinSilence = Rate / 500;
    std::vector<Onset> onsets;
    std::size_t quietRun = 0, lastSilence = 0;
    bool armed = true;
    for (std::size_t i = 0; i < peak.size(); ++i) {
        if (std::abs(peak[i]) <= Loud) {
            if (++quietRun >= MinSilence) armed = true;
            continue;
        }
        if (quietRun >= MinSilence) lastSilence = quietRun;
        quietRun = 0;
        if (armed && std::abs(peak[i]) > Attack) {
            onsets.push_back({i, onsets.empty() ? 0 : lastSilence});
            armed = false;
        }
    }
    return onsets;
}

// Where the first `length` sounding samples occur again, exactly.
std::vector<std::size_t> Repeats(const std::vector<std::int16_t>& s, std::size_t length)
{
    std::vector<std::size_t> at;
    const auto first = std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; });
    if (first == s.end() || static_cast<std::size_t>(s.end() - first) < length) return at;
    const std::vector<std::int16_t> pattern(first, first + static_cast<std::ptrdiff_t>(length));
    for (auto it = first; (it = std::search(it, s.end(), pattern.begin(), pattern.end())) != s.end(); ++it)
        at.push_back(static_cast<std::size_t>(it - s.begin()));
    return at;
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw().c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");  // real-time pace, so gaps are what a listener hears
        // Not the system's default: installing the large font for the test
        // that needs it makes it that.
        setenv("SDL_SOUNDFONTS", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    }
    fs::path raw() const { return dir / "out.raw"; }

    // Plays `file` until it has ended `ends` times, then plays a little of the
    // next repetition and stops. Returns the file size when "Stop" was issued.
    std::uintmax_t PlayRepeatedly(const QString& deviceType, const fs::path& file, int ends, int timeoutMs,
                                  int afterStopMs = 300)
    {
        preview.Play(deviceType, QString::fromStdString(file.string()));
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= ends; }, timeoutMs))
            << "ended " << preview.Count(1) << " times";
        ProcessEventsFor(100);
        const std::uintmax_t atStop = fs::file_size(raw());
        preview.StopSirena();
        ProcessEventsFor(afterStopMs);
        return atStop;
    }
    void CloseDevice() { control.reset(); }

    testsupport::TempDir dir;
    std::unique_ptr<SdlMultimediaControl> control = std::make_unique<SdlMultimediaControl>();
    Preview preview{*control};
};

// Checks the output after "Stop": silent, and long enough to say so.
void ExpectSilenceAfterStop(const fs::path& raw, std::uintmax_t sizeAtStop)
{
    // The driver writes through a stdio buffer (4 KiB) and may be mixing one
    // more buffer while "Stop" runs.
    const std::vector<std::int16_t> after = Output(raw, Take::Peak, sizeAtStop + 4096 + 4 * 2 * 256);
    ASSERT_GT(after.size(), static_cast<std::size_t>(Rate / 10)) << "the device stopped writing";
    const auto loud = std::find_if(after.begin(), after.end(), [](std::int16_t v) { return std::abs(v) > Loud; });
    EXPECT_EQ(loud, after.end()) << "sound " << double(loud - after.begin()) * MsPerFrame << " ms after the Stop";
}

TEST_F(AudioTest, WaveRepeatsWithoutAddedSilenceAndStopsOnStop)
{
    constexpr int frames = Rate / 5;  // 200 ms, sounding throughout
    WriteFile(dir / "tone.wav", Wave(Tone(frames)));
    // The restart goes through the window's event loop. At the real pace a
    // buffer lasts 5.8 ms, and on a loaded machine (a parallel test run) the
    // loop is often not scheduled that soon: a buffer of silence more, which
    // is the machine's, not the control's. Forty milliseconds a buffer give
    // it time; the samples written are the same.
    setenv("SDL_DISKAUDIODELAY", "40", 1);

    const std::uintmax_t atStop = PlayRepeatedly("WaveAudio", dir / "tone.wav", 4, 40000, 1500);
    CloseDevice();

    EXPECT_FALSE(preview.raisedInsideCommand);
    EXPECT_EQ(preview.Count(1), static_cast<int>(preview.codes.size())) << "only code 1 expected";
    const std::vector<std::int16_t> out = Output(raw(), Take::Left);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 4000);
    // The samples come out exactly as in the file each time, so each
    // repetition is found exactly; the file has no silence of its own.
    const std::vector<std::size_t> starts = Repeats(out, 256);
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double addedMs = double(starts[i] - starts[i - 1] - frames) * MsPerFrame;
        EXPECT_GE(starts[i] - starts[i - 1], std::size_t{frames}) << "repetition " << i << " cut short";
        EXPECT_LE(addedMs, 10.0) << "silence added between repetitions " << i << " and " << i + 1;
    }
    ExpectSilenceAfterStop(raw(), atStop);
}

TEST_F(AudioTest, MidiRepeatsOnceItsSoundHasDiedAwayAndStopsOnStop)
{
    // 600 ms of piano that sounds from its first tick to its last: the file
    // has no silence of its own, only the release of its last note.
    constexpr int songMs = 600;
    WriteFile(dir / "song.mid", Midi({{60, 0, 300}, {64, 300, songMs}}, songMs));

    const std::uintmax_t atStop = PlayRepeatedly("Sequencer", dir / "song.mid", 3, 15000);
    CloseDevice();

    EXPECT_FALSE(preview.raisedInsideCommand);
    EXPECT_EQ(preview.Count(1), static_cast<int>(preview.codes.size())) << "only code 1 expected";
    const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 1000);
    // A note rings on under the next one, so only the restarts follow a
    // silence.
    const std::vector<Onset> starts = Attacks(out);
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double periodMs = double(starts[i].at - starts[i - 1].at) * MsPerFrame;
        const double gapMs = double(starts[i].silenceBefore) * MsPerFrame;
        EXPECT_GE(periodMs, songMs) << "repetition " << i << " ended before its last note";
        EXPECT_LE(gapMs, 30.0) << "silence between repetitions " << i << " and " << i + 1;
        // The audible release of a piano note is a few hundred milliseconds.
        EXPECT_LE(periodMs, songMs + 1000.0) << "repetition " << i << " waited for more than its sound";
    }
    ExpectSilenceAfterStop(raw(), atStop);
}

TEST_F(AudioTest, NearlyEmptySoundsRepeatAtMostOncePerAudioBuffer)
{
    struct Case {
        const char* name;
        const char* deviceType;
        Bytes bytes;
    } cases[] = {
        {"one-sample wave", "WaveAudio", Wave({1000})},
        {"song with no events", "Sequencer", Midi({}, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "short";
        WriteFile(file, c.bytes);
        preview.codes.clear();
        preview.Play(c.deviceType, QString::fromStdString(file.string()));
        ProcessEventsFor(1000);
        preview.StopSirena();
        // A 256-frame buffer lasts 5.8 ms: at most ~172 ends a second. A
        // restart loop that does not wait for the audio would be far above.
        EXPECT_LE(preview.Count(1), 250);
        EXPECT_EQ(preview.Count(8), 0);
    }
}

TEST_F(AudioTest, FilesThatCannotPlayFailAtOnceWithoutSuccess)
{
    WriteFile(dir / "tone.wav", Wave(Tone(4410)));
    WriteFile(dir / "song.mid", Midi({{60, 0, 100}}, 100));
    WriteFile(dir / "text.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteFile(dir / "header-only.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0});
    Bytes noDivision = Midi({{60, 0, 100}}, 100);
    noDivision[12] = noDivision[13] = 0;
    WriteFile(dir / "division-0.mid", noDivision);
    // A header and one track of the given events: each is malformed in its
    // own way, and the synthesizer would take it and play silence.
    const auto track = [](Bytes events) {
        Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                static_cast<unsigned char>(events.size())};
        // Element by element: GCC 12 at -O2 takes a range insert here for an
        // overflow of the 22-byte header (a false -Warray-bounds).
        for (unsigned char e : events) b.push_back(e);
        return b;
    };
    WriteFile(dir / "endless-delta.mid", track({0x80, 0x80, 0x80, 0x80, 0x80, 0x90, 60, 100}));
    WriteFile(dir / "no-status.mid", track({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}));
    WriteFile(dir / "tempo-0.mid", track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100}));
    WriteFile(dir / "huge-sysex.mid", track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7}));  // 256 MB claimed
    Bytes missingTrack = Midi({{60, 0, 100}}, 100);
    missingTrack[11] = 2;  // the header counts two tracks; one follows
    WriteFile(dir / "missing-track.mid", missingTrack);
    Bytes longTrack = track({0x00, 0x90, 60, 100});
    longTrack[21] = 0x40;  // the track claims more bytes than the file has
    WriteFile(dir / "long-track.mid", longTrack);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // Large files, sparse so they take no disk: junk, and a MIDI header
    // followed by far more than any song.
    for (const char* name : {"huge.wav", "huge.mid"}) {
        Bytes head = std::string(name) == "huge.mid" ? Midi({{60, 0, 100}}, 100) : Bytes{0, 1, 2, 3};
        WriteFile(dir / name, head);
        fs::resize_file(dir / name, std::uintmax_t{1} << 30);
    }

    const struct Case {
        const char* deviceType;
        std::string path;
    } cases[] = {
        {"Sequencer", (dir / "tone.wav").string()},
        {"WaveAudio", (dir / "song.mid").string()},
        {"WaveAudio", (dir / "missing.wav").string()},
        {"WaveAudio", ""},
        {"WaveAudio", " "},
        {"WaveAudio", (dir / "text.wav").string()},
        {"Sequencer", (dir / "header-only.mid").string()},
        {"Sequencer", (dir / "division-0.mid").string()},
        {"Sequencer", (dir / "endless-delta.mid").string()},
        {"Sequencer", (dir / "no-status.mid").string()},
        {"Sequencer", (dir / "tempo-0.mid").string()},
        {"Sequencer", (dir / "huge-sysex.mid").string()},
        {"Sequencer", (dir / "long-track.mid").string()},
        {"Sequencer", (dir / "missing-track.mid").string()},
        {"WaveAudio", (dir / "fifo").string()},
        {"Sequencer", (dir / "fifo").string()},
        {"WaveAudio", "/dev/zero"},
        {"Sequencer", "/dev/zero"},
        {"WaveAudio", (dir / "folder").string()},
        {"WaveAudio", (dir / "huge.wav").string()},
        {"Sequencer", (dir / "huge.mid").string()},
        {"CDAudio", (dir / "tone.wav").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deviceType) + " " + c.path);
        preview.codes.clear();
        preview.slowestCommandMs = 0;
        preview.Play(QString::fromLatin1(c.deviceType), QString::fromStdString(c.path));
        EXPECT_LT(preview.slowestCommandMs, 1000);
        ProcessEventsFor(50);
        // Only the "Play" with nothing open is reported, as a failure.
        EXPECT_EQ(preview.codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
        EXPECT_FALSE(preview.raisedInsideCommand);
    }

    // The same control still plays a good file afterwards.
    preview.codes.clear();
    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !preview.codes.empty(); }, 5000));
    EXPECT_EQ(preview.Count(1), 1);
    preview.StopSirena();
}

TEST_F(AudioTest, StopAndCloseBringNoSuccessAndPlayWithoutNotifyIsNotReported)
{
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 10)));
    WriteFile(dir / "song.mid", Midi({{60, 0, 50}}, 100));
    for (const char* deviceType : {"WaveAudio", "Sequencer"}) {
        SCOPED_TRACE(deviceType);
        const std::string path = (dir / (std::string(deviceType) == "WaveAudio" ? "tone.wav" : "song.mid")).string();
        preview.codes.clear();
        // Stopped and closed while sounding: nothing is reported, ever.
        preview.Play(deviceType, QString::fromStdString(path));
        preview.StopSirena();
        preview.Play(deviceType, QString::fromStdString(path));
        preview.Command("Close");
        ProcessEventsFor(1500);
        EXPECT_TRUE(preview.codes.empty());
    }

    // Without Notify the sound plays to its end unreported.
    SdlMultimediaControl& c = *control;
    c.SetNotify(false);
    c.SetDeviceType("WaveAudio");
    c.SetFileName(QString::fromStdString((dir / "tone.wav").string()));
    c.SetCommand("Open");
    c.SetCommand("Play");
    c.SetCommand("Play");  // a second "Play" restarts; still unreported
    ProcessEventsFor(500);
    EXPECT_TRUE(preview.codes.empty());
    // Once set, Notify stays in force: the first end is reported, and so is
    // the end of each repetition the preview then starts.
    c.SetNotify(true);
    c.SetCommand("Play");
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 5000));
    preview.StopSirena();
    EXPECT_EQ(preview.Count(8), 0);
}

// A sound shorter than a buffer ends again and again; while the window is
// busy one more end waits in its queue when "Stop" comes. That end belongs to
// the stopped playback: reported, it would start the sound again.
TEST_F(AudioTest, AnEndQueuedWhenStopComesDoesNotStartTheSoundAgain)
{
    WriteFile(dir / "click.wav", Wave(Tone(64)));
    preview.Play("WaveAudio", QString::fromStdString((dir / "click.wav").string()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 3; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the next end is queued meanwhile
    const std::uintmax_t atStop = fs::file_size(raw());
    preview.StopSirena();
    const int ends = preview.Count(1);
    ProcessEventsFor(500);
    EXPECT_EQ(preview.Count(1), ends) << "an end from before the Stop was reported";
    ExpectSilenceAfterStop(raw(), atStop);
}

// The descriptors this process holds on `file`.
int DescriptorsOf(const fs::path& file)
{
    const fs::path target = fs::canonical(file);
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (fs::read_symlink(fd.path(), gone) == target) ++n;
    }
    return n;
}

// After "Stop" nothing of the file is held open, so the USB stick it was
// played from can be unmounted; the repeats before leave nothing either.
TEST_F(AudioTest, StopLeavesNoDescriptorOfTheFile)
{
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 20)));
    WriteFile(dir / "long.wav", Wave(Tone(3 * Rate)));
    for (const char* name : {"tone.wav", "long.wav"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        preview.Play("WaveAudio", QString::fromStdString(file.string()));
        ProcessEventsFor(400);
        // Played from the disk as it goes: open now, as the check can see.
        EXPECT_EQ(DescriptorsOf(file), 1);
        preview.StopSirena();
        EXPECT_EQ(DescriptorsOf(file), 0);
    }
}

// Every channel message (note off and on, key and channel pressure,
// controller, program, pitch bend), in running status too, is read with its
// own length: a song holding them all plays.
TEST_F(AudioTest, MidiWithEveryChannelMessageAndRunningStatusPlays)
{
    const Bytes events = {
        0x00, 0xC0, 0x00,          // program: piano
        0x00, 0xB0, 0x07, 0x64,    // controller: volume
        0x00, 0x90, 60, 100,       // note on
        0x00, 64, 100,             //   and one more in running status
        0x00, 0xA0, 60, 80,        // key pressure
        0x00, 0xD0, 0x40,          // channel pressure
        0x00, 0x50,                //   again, in running status
        0x00, 0xE0, 0x00, 0x40,    // pitch bend, centre
        0x00, 0x40, 0x40,          //   again, in running status
        0x83, 0x60, 0x80, 60, 64,  // 480 ticks on: note off
        0x00, 64, 64,              //   and the other in running status
        0x00, 0xFF, 0x2F, 0x00,
    };
    WriteFile(dir / "all.mid", MidiFile(events, 0, 1, 500));

    preview.Play("Sequencer", QString::fromStdString((dir / "all.mid").string()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !preview.codes.empty(); }, 15000));
    preview.StopSirena();
    EXPECT_EQ(preview.Count(MultimediaControl::NotifyFailure), 0);
    EXPECT_GE(preview.Count(MultimediaControl::NotifySuccessful), 1);
    const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1000; }))
        << "the song was silent";
}

// A cause in the system, not in the file: "Open" fails, and one line on
// standard error says why, once however often it is tried.
TEST_F(AudioTest, MissingDeviceOrSoundfontIsNamedOnceOnStandardError)
{
    WriteFile(dir / "tone.wav", Wave(Tone(4410)));
    WriteFile(dir / "song.mid", Midi({{60, 0, 100}}, 100));
    WriteFile(dir / "corrupt.sf2", Bytes(4096, 0x5A));
    // A real font cut short, as an interrupted copy leaves it: its header is
    // good, its RIFF length is not.
    {
        std::ifstream font("/usr/share/sounds/sf2/TimGM6mb.sf2", std::ios::binary);
        ASSERT_TRUE(font) << "install timgm6mb-soundfont";
        Bytes head(256 * 1024);
        font.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        WriteFile(dir / "truncated.sf2", head);
    }
    const struct Case {
        const char* variable;
        std::string value;
        const char* deviceType;
        const char* file;
        std::string named;
    } cases[] = {
        {"SDL_AUDIODRIVER", "no-such-driver", "WaveAudio", "tone.wav", "audio"},
        {"SDL_SOUNDFONTS", (dir / "missing.sf2").string(), "Sequencer", "song.mid", "missing.sf2"},
        {"SDL_SOUNDFONTS", (dir / "corrupt.sf2").string(), "Sequencer", "song.mid", "corrupt.sf2"},
        {"SDL_SOUNDFONTS", (dir / "truncated.sf2").string(), "Sequencer", "song.mid", "truncated.sf2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value.c_str(), 1);
        auto fresh = std::make_unique<SdlMultimediaControl>();
        Preview p(*fresh);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) p.Play(c.deviceType, QString::fromStdString((dir / c.file).string()));
        ProcessEventsFor(50);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.codes, std::vector<std::int16_t>(3, MultimediaControl::NotifyFailure));
        EXPECT_TRUE(fresh->PlayFailedOnDevice()) << "the file was fine";
        // SDL's disk driver writes lines of its own; ours are the program's.
        std::vector<std::string> ours;
        for (std::size_t at = 0; (at = err.find("sounds-setting:", at)) != std::string::npos; ++at)
            ours.push_back(err.substr(at, err.find('\n', at) - at));
        ASSERT_EQ(ours.size(), 1u) << err;
        EXPECT_NE(ours[0].find(c.named), std::string::npos) << ours[0];
        // The synthesizer's and its readers' own lines stay off.
        EXPECT_EQ(err.find("fluidsynth"), std::string::npos) << err;
        EXPECT_EQ(err.find("CRITICAL **"), std::string::npos) << err;
        fresh.reset();
        SetUp();
    }
}

// A "Play" that fails for its file is told apart from one the device failed,
// and the next good one clears it.
TEST_F(AudioTest, AFailedPlayTellsTheFileFromTheDevice)
{
    WriteFile(dir / "tone.wav", Wave(Tone(4410)));
    Bytes header;
    Put(header, "RIFF");
    Put(header, 4, 4);
    Put(header, "WAVE");
    WriteFile(dir / "header.wav", header);
    WriteFile(dir / "song.mid", Midi({{60, 0, 100}}, 100));
    const struct Case {
        const char* deviceType;
        const char* file;
    } cases[] = {{"WaveAudio", "gone.wav"}, {"WaveAudio", "header.wav"}, {"WaveAudio", "song.mid"},
                 {"Sequencer", "tone.wav"}};
    Preview p(*control);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        p.codes.clear();
        p.Play(c.deviceType, QString::fromStdString((dir / c.file).string()));
        ProcessEventsFor(50);
        EXPECT_EQ(p.codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
        EXPECT_FALSE(control->PlayFailedOnDevice());
    }
}

// --- wave files as recorders and editors write them -------------------------

int Shell(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str());
}

// Rising zero crossings a second, taken with a hysteresis well above any
// dither so that noise is no crossing.
double Pitch(const std::vector<std::int16_t>& left, std::size_t from, std::size_t frames)
{
    int crossings = 0;
    bool high = left[from] > 0;
    for (std::size_t i = from; i < from + frames; ++i) {
        if (!high && left[i] > 2000) {
            high = true;
            ++crossings;
        } else if (high && left[i] < -2000) {
            high = false;
        }
    }
    return crossings * double(Rate) / double(frames);
}

// `make` writes the file as sox does from a 500 Hz tone of `seconds` (or
// breaks it afterwards); `whole` sounds are checked for their length.
struct WaveFormat {
    const char* name;
    std::string sox;  // format options of the output file
    double seconds;
    std::function<void(const fs::path&)> damage;
    enum { Whole, Start, Fails } expect;
};

void Patch32(const fs::path& f, std::streamoff at, std::uint32_t v)
{
    std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(at);
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    io.write(b, 4);
}

// Where the data chunk's size field lies: the file's "data" tag + 4.
std::streamoff DataSizeAt(const fs::path& f)
{
    std::ifstream in(f, std::ios::binary);
    std::string head(200, '\0');
    in.read(head.data(), 200);
    return static_cast<std::streamoff>(head.find("data") + 4);
}

const WaveFormat kWaveFormats[] = {
    {"8-bit unsigned, mono 11,025 Hz", "-r 11025 -c 1 -b 8 -e unsigned-integer", 1, {}, WaveFormat::Whole},
    {"16-bit, stereo 44.1 kHz", "-r 44100 -c 2 -b 16", 1, {}, WaveFormat::Whole},
    {"24-bit extensible, stereo 48 kHz", "-r 48000 -c 2 -b 24", 1, {}, WaveFormat::Whole},
    {"24-bit plain header, mono 96 kHz", "-t wavpcm -r 96000 -c 1 -b 24", 1, {}, WaveFormat::Whole},
    {"32-bit integer, stereo 32 kHz", "-r 32000 -c 2 -b 32 -e signed-integer", 1, {}, WaveFormat::Whole},
    {"32-bit float, stereo 48 kHz", "-r 48000 -c 2 -b 32 -e floating-point", 1, {}, WaveFormat::Whole},
    {"64-bit float, mono 22,050 Hz", "-r 22050 -c 1 -b 64 -e floating-point", 1, {}, WaveFormat::Whole},
    {"mu-law, mono 8 kHz", "-r 8000 -c 1 -e mu-law", 1, {}, WaveFormat::Whole},
    {"A-law, mono 8 kHz", "-r 8000 -c 1 -e a-law", 1, {}, WaveFormat::Whole},
    {"IMA ADPCM, mono 22,050 Hz", "-r 22050 -c 1 -e ima-adpcm", 1, {}, WaveFormat::Whole},
    {"MS ADPCM, stereo 44.1 kHz", "-r 44100 -c 2 -e ms-adpcm", 1, {}, WaveFormat::Whole},
    {"5.1, 16-bit 48 kHz", "-r 48000 -c 6 -b 16", 1, {}, WaveFormat::Whole},
    {"8 channels, 24-bit 44.1 kHz", "-r 44100 -c 8 -b 24", 1, {}, WaveFormat::Whole},
    {"70 s mono 22,050 Hz", "-r 22050 -c 1 -b 16", 70, {}, WaveFormat::Start},
    {"20 minutes, mono 8 kHz", "-r 8000 -c 1 -b 16", 1200, {}, WaveFormat::Start},
    {"a data size far past the end", "-r 44100 -c 1 -b 16", 1,
     [](const fs::path& f) {
         Patch32(f, 4, 0x7FFFFFF0);
         Patch32(f, DataSizeAt(f), 0x7FFFFFC0);
     },
     WaveFormat::Whole},
    {"cut inside a sample", "-r 48000 -c 2 -b 24", 1,
     [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 4); }, WaveFormat::Whole},
    {"cut inside its format chunk", "-r 44100 -c 1 -b 16", 1, [](const fs::path& f) { fs::resize_file(f, 30); },
     WaveFormat::Fails},
    {"no samples after the header", "-r 44100 -c 1 -b 16", 1,
     [](const fs::path& f) { fs::resize_file(f, static_cast<std::uintmax_t>(DataSizeAt(f) + 4)); },
     WaveFormat::Fails},
};

class EveryCommonWaveFormat : public AudioTest, public ::testing::WithParamInterface<WaveFormat> {};

// Each format a case of its own: they run side by side under ctest, and the
// one that fails names itself.
TEST_P(EveryCommonWaveFormat, PlaysWholeAtItsPitchAndDamagedOnesFailAtOpen)
{
    ASSERT_EQ(Shell("sox --version >/dev/null"), 0) << "sox is needed to make the files";
    constexpr double Tone = 500;
    const WaveFormat& c = GetParam();
    std::vector<std::int16_t> codes;
    control->OnDone([&](std::int16_t code) { codes.push_back(code); });  // no repeat: one playing
    const fs::path file = dir / "f.wav";
    ASSERT_EQ(Shell("sox -n " + c.sox + " '" + file.string() + "' synth " + std::to_string(c.seconds) + " sine " +
                  std::to_string(int(Tone)) + " vol 0.5"),
              0);
    if (c.damage) c.damage(file);
    preview.slowestCommandMs = 0;
    preview.Play("WaveAudio", QString::fromStdString(file.string()));
    EXPECT_LT(preview.slowestCommandMs, 1000) << "a command blocked";
    if (c.expect == WaveFormat::Fails) {
        ProcessEventsFor(50);
        EXPECT_EQ(codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
        return;
    }
    if (c.expect == WaveFormat::Whole) {
        EXPECT_TRUE(ProcessEventsUntil([&] { return !codes.empty(); }, 10000)) << "never ended";
        EXPECT_EQ(codes, std::vector<std::int16_t>{MultimediaControl::NotifySuccessful});
        ProcessEventsFor(100);  // the stdio buffer of the driver reaches the file
    } else {
        ProcessEventsFor(700);
        EXPECT_TRUE(codes.empty());
    }
    preview.StopSirena();
    const std::vector<std::int16_t> left = Output(raw(), Take::Left);
    const auto loud = [](std::int16_t v) { return std::abs(v) > Loud; };
    const auto first = std::find_if(left.begin(), left.end(), loud);
    ASSERT_NE(first, left.end()) << "silence";
    const auto start = static_cast<std::size_t>(first - left.begin());
    const auto last = static_cast<std::size_t>(left.rend() - std::find_if(left.rbegin(), left.rend(), loud));
    ASSERT_GT(last - start, std::size_t{Rate / 2}) << "less than half a second sounded";
    EXPECT_NEAR(Pitch(left, start + Rate / 20, Rate * 2 / 5), Tone, Tone * 0.02);
    if (c.expect == WaveFormat::Whole) {
        // All of it: nothing dropped at the end, nothing added.
        EXPECT_NEAR(double(last - start) / Rate, c.seconds, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryCommonWaveFormat, ::testing::ValuesIn(kWaveFormats), testsupport::CaseName());

// Every repeat keeps the device; "Stop" lets it go a few seconds later, and
// the next "Play" opens it again. The disk driver writes while the device is
// open and starts its file anew at every open.
TEST_F(AudioTest, DeviceIsKeptThroughRepeatsAndLetGoWhenIdle)
{
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 5)));
    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    std::uintmax_t size = 0;
    bool shrank = false;
    // Longer than the idle time, so a countdown a repeat fails to stop shows.
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
            const std::uintmax_t now = fs::exists(raw()) ? fs::file_size(raw()) : 0;
            shrank = shrank || now < size;
            size = now;
            return preview.Count(1) >= 25;
        },
        20000));
    EXPECT_FALSE(shrank) << "the device was reopened during the repeats";
    preview.StopSirena();

    // The output stops growing: the device is closed.
    std::uintmax_t last = fs::file_size(raw());
    QElapsedTimer still;
    still.start();
    const bool stopped = ProcessEventsUntil(
        [&] {
            const std::uintmax_t now = fs::file_size(raw());
            if (now != last) still.restart();
            last = now;
            return still.elapsed() > 1000;
        },
        15000);
    EXPECT_TRUE(stopped) << "the device was never let go";

    preview.codes.clear();
    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 10000));
    preview.StopSirena();
    const std::vector<std::int16_t> out = Output(raw(), Take::Left);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 4000; }))
        << "no sound after the device came back";
}

// A sound server that goes away takes the device with it, and SDL goes on
// calling the lost device's callback on a timer: the repeats would run on in
// silence until "Stop". The next repeat opens the device anew, so the sound
// comes back once the server is back. The disk driver gives its device up
// when a write fails, as here against a file size limit.
TEST_F(AudioTest, ALostDeviceIsOpenedAgainByTheNextRepeat)
{
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 5)));
    constexpr rlim_t Limit = 64 * 1024;  // 0.37 s of output
    struct FileSizeLimit {
        FileSizeLimit()
        {
            std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not the end of the process
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            small.rlim_cur = Limit;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit() { Lift(); }
        void Lift() const { setrlimit(RLIMIT_FSIZE, &old); }
        rlimit old{};
    } limit;

    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    // The writes fail at the limit and the device is lost; the repeats go on.
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 6; }, 10000));
    EXPECT_LE(fs::file_size(raw()), Limit);

    limit.Lift();
    const int lost = preview.Count(1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= lost + 4; }, 10000));
    ProcessEventsFor(100);
    preview.StopSirena();
    // Opened again: the driver started its file anew and kept writing.
    EXPECT_GT(fs::file_size(raw()), Limit) << "the repeats went on into the lost device";
    const std::vector<std::int16_t> out = Output(raw(), Take::Left);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 4000; }))
        << "no sound after the device came back";
}

// The disk driver's output as a pipe whose reader stops reading for a while
// once told: the device's writes block, as they do on a stalled sound
// server, and so does closing it. The reader resumes by itself, so a blocked
// event loop fails a test instead of hanging it, and it reads each opening
// of the device in turn.
class StalledPipe {
public:
    StalledPipe(fs::path path, int stalledMs) : path_(std::move(path)), stalledMs_(stalledMs)
    {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        reader_ = std::thread([this] { Read(); });
    }
    // Call once nothing writes any more.
    ~StalledPipe()
    {
        quit_.store(true);
        while (!done_.load()) {
            // A reader waiting for the next writer is let through.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
    }
    void Stall() { stall_.store(true); }

private:
    void Read()
    {
        char buffer[4096];
        bool stalled = false;
        while (!quit_.load()) {
            const int fd = ::open(path_.c_str(), O_RDONLY);
            if (fd < 0) break;
            for (;;) {
                if (stall_.load() && !stalled) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(stalledMs_));
                    stalled = true;
                }
                if (::read(fd, buffer, sizeof buffer) <= 0) break;
            }
            ::close(fd);
        }
        done_.store(true);
    }

    fs::path path_;
    int stalledMs_;
    std::atomic<bool> stall_{false}, quit_{false}, done_{false};
    std::thread reader_;
};

// The longest the event loop stands still while it runs for `ms`.
qint64 LongestStandstill(int ms)
{
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    ticker.start(5);
    sinceTick.start();
    ProcessEventsFor(ms);
    ticker.stop();
    return std::max(longest, sinceTick.elapsed());  // a stall at the very end
}

// What the window does while the idle close waits for a stalled device.
struct WhileClosing {
    const char* name;
    bool play, stop;
};
void PrintTo(const WhileClosing& c, std::ostream* os) { *os << c.name; }

class StalledDevice : public AudioTest, public ::testing::WithParamInterface<WhileClosing> {};

// Closing the idle device waits for SDL's audio thread, and that thread for
// the sound server: a stalled server must not stall the window. A "Play"
// meanwhile sounds once the device is open again; a "Stop" after it drops it.
TEST_P(StalledDevice, TheWindowGoesOnWhileTheIdleCloseWaits)
{
    const WhileClosing& c = GetParam();
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 5)));
    const QString tone = QString::fromStdString((dir / "tone.wav").string());
    // Past the idle time, with the device stalled for all of it and longer.
    constexpr int StalledMs = 7000;
    constexpr int ClosingMs = platform::AudioDevice::IdleCloseMs + 1500;
    auto pipe = std::make_unique<StalledPipe>(dir / "out.pipe", StalledMs);

    preview.Play("WaveAudio", tone);
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 10000));
    preview.StopSirena();
    pipe->Stall();  // the pipe fills; the device's writes block

    qint64 longest = LongestStandstill(ClosingMs);  // the idle close starts, and waits
    preview.codes.clear();
    if (c.play) preview.Play("WaveAudio", tone);
    if (c.stop) preview.StopSirena();
    longest = std::max(longest, LongestStandstill(StalledMs - 1000 - ClosingMs));
    EXPECT_LT(longest, StalledMs / 3) << "the event loop stood still " << longest << " ms";
    EXPECT_TRUE(preview.codes.empty()) << "reported while the device was stalled";

    if (c.play && !c.stop) {
        // The device comes back, opens again, and the waiting Play sounds.
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 15000)) << "the Play never sounded";
        preview.StopSirena();
    } else {
        ProcessEventsFor(3000);
    }
    EXPECT_EQ(preview.Count(MultimediaControl::NotifyFailure), 0);
    if (c.stop) {
        EXPECT_TRUE(preview.codes.empty()) << "the Play dropped by Stop was reported";
    }
    control.reset();  // waits for the close, which the reader lets through
    pipe.reset();
}

INSTANTIATE_TEST_SUITE_P(WhileClosing, StalledDevice,
                         ::testing::Values(WhileClosing{"nothing", false, false},
                                           WhileClosing{"Play", true, false},
                                           WhileClosing{"Play_then_Stop", true, true}),
                         testsupport::CaseName());

using testsupport::RssMiB;

// The soundfont goes with the idle device: the memory of the large font
// (about 160 MiB) is given back after "Stop", and after a "Play" that found no
// device, and the next MIDI "Play" loads it again and sounds.
TEST_F(AudioTest, TheIdleDeviceGivesTheSoundfontBackAndTheNextPlayLoadsItAgain)
{
    const std::string large = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    ASSERT_TRUE(fs::is_regular_file(large)) << "install fluid-soundfont-gm";
    setenv("SDL_SOUNDFONTS", large.c_str(), 1);
    WriteFile(dir / "song.mid", Midi({{60, 0, 200}}, 200));
    const QString song = QString::fromStdString((dir / "song.mid").string());
    const double before = RssMiB();
    const auto givenBack = [&](const char* when) {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds freed memory in its quarantine: resident
        // memory says nothing of what the program gave back.
        (void)when;
        ProcessEventsFor(platform::AudioDevice::IdleCloseMs + 500);
        return;
#endif
        EXPECT_TRUE(ProcessEventsUntil([&] { return RssMiB() < before + 30; },
                                       platform::AudioDevice::IdleCloseMs + 10000))
            << RssMiB() << " MiB resident " << when << ", " << before << " before the first sound";
    };

    // No device to play on: each "Play" fails, the one before the font was
    // there and the one after, and the font goes too.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    preview.Play("Sequencer", song);
    EXPECT_TRUE(ProcessEventsUntil([&] { return RssMiB() > before + 100; }, 10000)) << "the font never loaded";
    ProcessEventsFor(200);
    preview.Play("Sequencer", song);
    ProcessEventsFor(200);
    EXPECT_EQ(preview.codes, std::vector<std::int16_t>(2, MultimediaControl::NotifyFailure));
    givenBack("after Plays with no device");
    setenv("SDL_AUDIODRIVER", "disk", 1);

    // Stopped after it played.
    preview.codes.clear();
    preview.Play("Sequencer", song);
    ASSERT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 20000));
    const double playing = RssMiB();
    ASSERT_GT(playing, before + 100) << "the large font is not what plays";
    preview.StopSirena();
    givenBack("after the song played");

    preview.codes.clear();
    preview.Play("Sequencer", song);
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 20000)) << "the song did not play again";
    preview.StopSirena();
    EXPECT_EQ(preview.Count(MultimediaControl::NotifyFailure), 0);
    const std::vector<std::int16_t> out = Output(raw(), Take::Peak);  // the device's last opening
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1000; }));
}

// The large soundfont loads on a thread of its own: the event loop keeps
// turning through the load, "Stop" meanwhile means the song never starts,
// and a "Play" then starts it once the font is there.
TEST_F(AudioTest, LargeSoundfontLoadsWhileTheEventLoopTurns)
{
    const std::string large = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    ASSERT_TRUE(fs::is_regular_file(large)) << "install fluid-soundfont-gm";
    setenv("SDL_SOUNDFONTS", large.c_str(), 1);
    WriteFile(dir / "song.mid", Midi({{60, 0, 300}}, 300));
    const QString song = QString::fromStdString((dir / "song.mid").string());

    // What the load itself takes here (and a warm cache for what follows).
    QElapsedTimer t;
    t.start();
    std::string cause;
    EXPECT_TRUE(platform::AudioMidiSynth::Create(Rate, large, cause)) << cause;
    const qint64 loadMs = t.elapsed();

    // The longest the event loop stood still, "Play" included.
    qint64 stall = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall = std::max(stall, sinceTick.restart());
    });
    {
        SdlMultimediaControl first;
        Preview p(first);
        p.Play("Sequencer", song);
        p.StopSirena();
        ProcessEventsFor(static_cast<int>(2 * loadMs + 200));
        EXPECT_TRUE(p.codes.empty()) << "stopped during the load, yet reported";
        const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
        EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > Loud; }))
            << "the stopped song sounded";
    }
    CloseDevice();
    {
        SdlMultimediaControl fresh;
        Preview p(fresh);
        ticker.start(1);
        sinceTick.start();
        p.Play("Sequencer", song);
        EXPECT_TRUE(ProcessEventsUntil([&] { return p.Count(1) >= 2; }, 20000));
        ticker.stop();
        p.StopSirena();
    }
    const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1000; }));
    // Side by side with the load on this machine: a load on the GUI thread
    // would stall the loop for all of it.
    EXPECT_LT(stall, loadMs / 2) << "the event loop stood still " << stall << " ms; the load takes " << loadMs;
}

// A file copied from an 8-bit system keeps bytes that are not UTF-8 in its
// name; the stored text holds them as 8-bit text, and that text plays.
TEST_F(AudioTest, AStoredPathWhoseNamesAreNotUtf8Plays)
{
    fs::create_directory(dir / "d\xe9");
    WriteFile(dir / "d\xe9" / "caf\xe9.wav", Wave(Tone(Rate / 10)));
    WriteFile(dir / "d\xe9" / "u\x81\x9d.mid", Midi({{60, 0, 100}}, 100));
    const QString base = QString::fromStdString(dir.path().string()) + QStringLiteral("/dé/");
    for (const auto& [deviceType, name] : {std::pair{"WaveAudio", QStringLiteral("café.wav")}, {"Sequencer", QStringLiteral("u\u0081\u009D.mid")}}) {
        SCOPED_TRACE(deviceType);
        const std::uintmax_t before = fs::exists(raw()) ? fs::file_size(raw()) : 0;
        preview.codes.clear();
        preview.Play(QString::fromLatin1(deviceType), base + name);
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 10000));
        preview.StopSirena();
        const std::vector<std::int16_t> out = Output(raw(), Take::Peak, before);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1000; }))
            << "nothing sounded";
        EXPECT_EQ(preview.Count(MultimediaControl::NotifyFailure), 0);
    }
}

}  // namespace
