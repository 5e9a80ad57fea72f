// The multimedia control with real audio. What a file sounds like (its
// pitch, its length, its repeats) is rendered offline from the sources the
// device plays, buffer by buffer as the device asks for them, so it is the
// same on any machine. The control itself plays on SDL's disk driver, which
// writes the samples played to a file: there the tests look only for what
// must happen at all (the sound comes, repeats, stops).
#include "platform/mci/AudioCalls.h"
#include "platform/mci/AudioDevice.h"
#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioMidiSynth.h"
#include "platform/mci/AudioWaveStream.h"
#include "platform/mci/SdlMultimediaControl.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/CaseName.h"
#include "tests/support/HangGuard.h"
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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // Guarded against a hang; what it reads on the GUI thread is counted.
    void Command(const char* c)
    {
        inCommand = true;
        testsupport::Watchdog guard(std::string("the command ") + c, 60000);
        const std::uint64_t before = testsupport::BytesReadByThisThread();
        control.SetCommand(QString::fromLatin1(c));
        mostRead = std::max(mostRead, testsupport::BytesReadByThisThread() - before);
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
    std::uint64_t mostRead = 0;  // bytes, by the command that read most
};

// Of 16-bit stereo frames: the left channel, or the louder of the two in
// each frame.
enum class Take { Left, Peak };
std::int16_t Taken(int left, int right, Take take)
{
    return static_cast<std::int16_t>(take == Take::Left ? left : std::max(std::abs(left), std::abs(right)));
}

// What the disk driver wrote (16-bit stereo, little endian), from fromByte
// up to toByte or to what the file holds now, whichever is less. The driver
// goes on writing in real time while the device is open: a read to the end
// of the file could chase it for ever on a machine that reads slower.
std::vector<std::int16_t> Output(const fs::path& raw, Take take, std::uintmax_t fromByte = 0,
                                 std::uintmax_t toByte = UINTMAX_MAX)
{
    const std::uintmax_t from = fromByte & ~std::uintmax_t{3};
    const std::uintmax_t to = std::min(toByte, fs::file_size(raw)) & ~std::uintmax_t{3};
    std::vector<char> bytes(to > from ? static_cast<std::size_t>(to - from) : 0);
    std::ifstream in(raw, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    std::vector<std::int16_t> out;
    out.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
        out.push_back(Taken(sample(i), sample(i + 2), take));
    return out;
}

// --- rendering offline, as the device asks for the sound ---------------------

constexpr int DeviceBuffer = 256;  // frames, as the device opens its stream

// Renders `source` one device buffer at a time, handing each to `heard`,
// until the source reports its end or `maxFrames` have gone by. A wave
// stream's buffers wait for their frames to be decoded, so nothing depends
// on how fast its reader thread is scheduled. True when the end came.
bool RenderToEnd(platform::Source& source, std::size_t maxFrames,
                 const std::function<void(const std::int16_t* stereo, int frames)>& heard,
                 platform::AudioWaveStream* wave = nullptr)
{
    std::int16_t buffer[2 * DeviceBuffer];
    for (std::size_t done = 0; done < maxFrames; done += DeviceBuffer) {
        if (wave && !wave->AwaitDecoded(DeviceBuffer, std::chrono::milliseconds(testsupport::GuardMs(10000)))) {
            ADD_FAILURE() << "decoding stopped " << done << " frames in";
            return false;
        }
        const bool ended = source.Render(buffer, DeviceBuffer);
        heard(buffer, DeviceBuffer);
        if (ended) return true;
    }
    return false;
}

// The same, keeping one channel of what was rendered in `out`.
bool RenderToEnd(platform::Source& source, std::size_t maxFrames, std::vector<std::int16_t>& out, Take take,
                 platform::AudioWaveStream* wave = nullptr)
{
    return RenderToEnd(
        source, maxFrames,
        [&](const std::int16_t* stereo, int frames) {
            for (int i = 0; i < frames; ++i) out.push_back(Taken(stereo[2 * i], stereo[2 * i + 1], take));
        },
        wave);
}

// A wave file opened as "Open" opens it, as the device's source.
std::unique_ptr<platform::AudioWaveStream> OpenWave(const fs::path& file)
{
    platform::AudioFile f = platform::AudioFile::Open(file.string(), platform::AudioFileKind::Wave);
    if (!f.IsOpen()) return nullptr;
    return platform::AudioWaveStream::Open(f.ReleaseFd(), Rate);
}

constexpr const char* SmallSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::unique_ptr<platform::AudioMidiSynth> Synth()
{
    std::string cause;
    auto synth = platform::AudioMidiSynth::Create(Rate, SmallSoundfont, cause);
    EXPECT_TRUE(synth) << cause;
    return synth;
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

// The audio layer's slow calls as they happen, with the thread of each; a
// soundfont given back can be held until the loader is told to end.
struct AudioCalls {
    struct Call {
        platform::AudioCall what;
        std::thread::id thread;
    };
    AudioCalls()
    {
        active = this;
        platform::SetAudioCallHook(&Note);
    }
    ~AudioCalls()
    {
        platform::SetAudioCallHook(nullptr);
        active = nullptr;
    }
    AudioCalls(const AudioCalls&) = delete;
    AudioCalls& operator=(const AudioCalls&) = delete;

    int Count(platform::AudioCall what) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [what](const Call& c) { return c.what == what; }));
    }
    // The calls made on `thread`.
    std::vector<platform::AudioCall> On(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<platform::AudioCall> on;
        for (const Call& c : calls)
            if (c.thread == thread) on.push_back(c.what);
        return on;
    }

    static void Note(platform::AudioCall what)
    {
        AudioCalls& self = *active;
        std::unique_lock<std::mutex> lock(self.mutex);
        self.calls.push_back({what, std::this_thread::get_id()});
        if (what == platform::AudioCall::LoaderEnding) self.ending = true;
        self.changed.notify_all();
        if (what == platform::AudioCall::SoundfontRelease && self.holdRelease) {
            // A guard, not a pace: the loader is told to end long before.
            if (!self.changed.wait_for(lock, std::chrono::milliseconds(testsupport::GuardMs(60000)),
                                       [&] { return self.ending; }))
                self.heldTooLong = true;
        }
    }

    static inline AudioCalls* active = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool holdRelease = false, ending = false, heldTooLong = false;
};

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw().c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");  // the driver's own pace
        // Not the system's default: installing the large font for the test
        // that needs it makes it that.
        setenv("SDL_SOUNDFONTS", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    }
    fs::path raw() const { return dir / "out.raw"; }

    // Plays `file` until it has ended `ends` times and stops it. Returns the
    // size of the output once "Stop" has returned: the device renders on in
    // real time until then, for as long as a busy machine holds this thread.
    std::uintmax_t PlayRepeatedly(const QString& deviceType, const fs::path& file, int ends)
    {
        preview.Play(deviceType, QString::fromStdString(file.string()));
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= ends; }, 40000))
            << "ended " << preview.Count(1) << " times";
        preview.StopSirena();
        return fs::file_size(raw());
    }
    void CloseDevice() { control.reset(); }

    testsupport::TempDir dir;
    std::unique_ptr<SdlMultimediaControl> control = std::make_unique<SdlMultimediaControl>();
    Preview preview{*control};
};

// Checks the output after "Stop": silent, once the device has written
// enough of it to say so (before its idle close ends the output).
// sizeAtStop is read once "Stop" has returned.
void ExpectSilenceAfterStop(const fs::path& raw, std::uintmax_t sizeAtStop)
{
    // The driver writes through a stdio buffer (4 KiB) and may have mixed
    // one more buffer, not yet written, before "Stop" took the source.
    const std::uintmax_t from = sizeAtStop + 4096 + 4 * 2 * DeviceBuffer;
    const std::uintmax_t enough = from + 4096 + 4 * Rate / 20;
    ASSERT_TRUE(ProcessEventsUntil([&] { return fs::file_size(raw) >= enough; }, 20000))
        << "the device stopped writing after " << fs::file_size(raw) - sizeAtStop << " bytes";
    const std::vector<std::int16_t> after = Output(raw, Take::Peak, from, enough);
    const auto loud = std::find_if(after.begin(), after.end(), [](std::int16_t v) { return std::abs(v) > Loud; });
    EXPECT_EQ(loud, after.end()) << "sound " << double(loud - after.begin()) * MsPerFrame << " ms after the Stop";
}

// The preview on the device: each end starts the sound again, whole, and
// "Stop" silences it. How long the restart takes is the machine's as much as
// the control's: bench/audio_bench.cpp measures it.
TEST_F(AudioTest, WaveRepeatsWholeAndStopsOnStop)
{
    constexpr int frames = Rate / 5;  // 200 ms, sounding throughout
    WriteFile(dir / "tone.wav", Wave(Tone(frames)));

    const std::uintmax_t atStop = PlayRepeatedly("WaveAudio", dir / "tone.wav", 4);
    ExpectSilenceAfterStop(raw(), atStop);
    CloseDevice();

    EXPECT_FALSE(preview.raisedInsideCommand);
    EXPECT_EQ(preview.Count(1), static_cast<int>(preview.codes.size())) << "only code 1 expected";
    // The samples come out exactly as in the file each time, so each
    // repetition is found exactly; the file has no silence of its own.
    const std::vector<std::int16_t> out = Output(raw(), Take::Left);
    const std::vector<std::size_t> starts = Repeats(out, 256);
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::size_t{frames}) << "repetition " << i << " cut short";
}

TEST_F(AudioTest, MidiRepeatsAndStopsOnStop)
{
    WriteFile(dir / "song.mid", Midi({{60, 0, 300}, {64, 300, 600}}, 600));

    const std::uintmax_t atStop = PlayRepeatedly("Sequencer", dir / "song.mid", 3);
    ExpectSilenceAfterStop(raw(), atStop);
    CloseDevice();

    EXPECT_FALSE(preview.raisedInsideCommand);
    EXPECT_EQ(preview.Count(1), static_cast<int>(preview.codes.size())) << "only code 1 expected";
    // A note rings on under the next one, so only the restarts follow a
    // silence.
    EXPECT_GE(Attacks(Output(raw(), Take::Peak)).size(), 3u);
}

// What the device is handed for each repetition: the wave's samples exactly,
// from the very first buffer, and its end reported in the buffer that holds
// its last sample, so the restart adds less than one buffer of silence.
// Rendered as the preview repeats ("Close", "Open", "Play"), and as a second
// "Play" rewinds the open file.
TEST(SoundContent, AWaveRepeatsWithNoSilenceAddedBeyondItsLastBuffer)
{
    testsupport::TempDir dir;
    for (const int frames : {Rate / 5, DeviceBuffer * 40, 64, 70000}) {  // ring, buffer-sized, click, streamed
        SCOPED_TRACE(frames);
        const std::vector<std::int16_t> tone = Tone(frames);
        WriteFile(dir / "tone.wav", Wave(tone));
        for (const bool reopen : {true, false}) {
            SCOPED_TRACE(reopen ? "opened again" : "rewound");
            std::vector<std::int16_t> out;
            std::unique_ptr<platform::AudioWaveStream> wave;
            for (int i = 0; i < 4; ++i) {
                if (reopen || !wave) {
                    wave = OpenWave(dir / "tone.wav");
                    ASSERT_TRUE(wave);
                } else {
                    wave->Rewind();
                }
                ASSERT_TRUE(RenderToEnd(*wave, 4 * frames + Rate, out, Take::Left, wave.get())) << "never ended";
            }
            const std::size_t period = (static_cast<std::size_t>(frames) + DeviceBuffer - 1) / DeviceBuffer * DeviceBuffer;
            ASSERT_EQ(out.size(), 4 * period) << "each repetition ends in the buffer of its last sample";
            for (std::size_t i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(std::equal(tone.begin(), tone.end(), out.begin() + static_cast<std::ptrdiff_t>(i * period)))
                    << "the repetition is not the file's samples from its first buffer on";
            }
        }
    }
}

// A variable-length quantity runs to four bytes: a delta of 2^21 ticks and
// more, and an event of 2^21 bytes and more, are read as the file holds them,
// and the song opens and plays to its end.
TEST(SoundContent, MidiQuantitiesOfFourBytesPlay)
{
    testsupport::TempDir dir;
    const Bytes fourBytes = {0x81, 0x80, 0x80, 0x00};  // 2^21
    // Tempo: one microsecond a beat for the long delta, so that 2^21 ticks
    // at 500 a beat last 4 ms; then back to a millisecond a tick.
    const Bytes slow = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    Bytes longDelta = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x00};
    longDelta.insert(longDelta.end(), fourBytes.begin(), fourBytes.end());
    longDelta.insert(longDelta.end(), slow.begin(), slow.end());
    // A note of 300 ms, and the end.
    const Bytes note = {0x00, 0x90, 60, 100, 0x82, 0x2C, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00};
    for (unsigned char b : note) longDelta.push_back(b);
    Bytes longText = {0x00, 0xFF, 0x01};
    longText.insert(longText.end(), fourBytes.begin(), fourBytes.end());
    longText.resize(longText.size() + (1u << 21), 'x');
    for (unsigned char b : note) longText.push_back(b);
    const struct Case {
        const char* name;
        Bytes track;
    } cases[] = {{"a delta of 2^21 ticks", longDelta}, {"a text of 2^21 bytes", longText}};
    auto synth = Synth();
    ASSERT_TRUE(synth);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "long.mid", MidiFile(c.track, 0, 1, 500));
        platform::AudioFile file = platform::AudioFile::Open((dir / "long.mid").string(), platform::AudioFileKind::Midi);
        ASSERT_TRUE(file.IsOpen()) << "refused at Open";
        ASSERT_TRUE(synth->Start(file.TakeBytes()));
        std::vector<std::int16_t> out;
        EXPECT_TRUE(RenderToEnd(*synth, 10 * Rate, out, Take::Peak)) << "never ended";
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 1000) << "silent";
    }
}

// A song has ended once its last note has died away: the next repetition
// starts then, no earlier (its notes whole) and no later than the silence of
// a buffer or so. The synthesizer is timed by the samples rendered, so this
// is the same offline as on the device.
TEST(SoundContent, ASongEndsOnceItsSoundHasDiedAway)
{
    // 600 ms of piano that sounds from its first tick to its last: the file
    // has no silence of its own, only the release of its last note.
    constexpr int songMs = 600;
    const Bytes song = Midi({{60, 0, 300}, {64, 300, songMs}}, songMs);
    auto synth = Synth();
    ASSERT_TRUE(synth);
    std::vector<std::int16_t> out;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(synth->Start(song));
        ASSERT_TRUE(RenderToEnd(*synth, 10 * Rate, out, Take::Peak)) << "repetition " << i << " never ended";
    }
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 1000);
    const std::vector<Onset> starts = Attacks(out);
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double periodMs = double(starts[i].at - starts[i - 1].at) * MsPerFrame;
        const double gapMs = double(starts[i].silenceBefore) * MsPerFrame;
        EXPECT_GE(periodMs, songMs) << "repetition " << i << " ended before its last note";
        EXPECT_LE(gapMs, 10.0) << "silence between repetitions " << i << " and " << i + 1;
        // The audible release of a piano note is a few hundred milliseconds.
        EXPECT_LE(periodMs, songMs + 1000.0) << "repetition " << i << " waited for more than its sound";
    }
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
        const std::uintmax_t before = fs::exists(raw()) ? fs::file_size(raw()) : 0;
        preview.Play(c.deviceType, QString::fromStdString(file.string()));
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 50; }, 20000));
        preview.StopSirena();
        const int ends = preview.Count(1);
        ProcessEventsUntil([&] { return fs::file_size(raw()) >= before + 8192; }, 5000);
        // Each end needs a buffer rendered; the driver writes each buffer
        // (1 KiB) through a stdio buffer of 4 KiB, so a few buffers rendered
        // may not be in the file yet, at either end. A restart loop that did
        // not wait for the audio would end far more often.
        const auto buffers = static_cast<int>((fs::file_size(raw()) - before) / (4 * DeviceBuffer));
        EXPECT_LE(ends, buffers + 10) << buffers << " buffers written";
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
        preview.mostRead = 0;
        preview.Play(QString::fromLatin1(c.deviceType), QString::fromStdString(c.path));
        // A header's worth: none of these is read whole, the large ones
        // included.
        EXPECT_LE(preview.mostRead, 64u * 1024) << "a command read " << preview.mostRead << " bytes";
        ProcessEventsUntil([&] { return !preview.codes.empty(); }, 10000);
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
    // The window busy, without turning its loop, until the device has
    // rendered several buffers (written in 4 KiB pieces): the click has
    // ended in one, and that end waits in the queue.
    const std::uintmax_t busyFrom = fs::file_size(raw());
    const QElapsedTimer busy = [] { QElapsedTimer t; t.start(); return t; }();
    while (fs::file_size(raw()) < busyFrom + 3 * 4096 && busy.elapsed() < testsupport::GuardMs(10000))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(fs::file_size(raw()), busyFrom + 3 * 4096) << "the device stopped writing";
    preview.StopSirena();
    const std::uintmax_t atStop = fs::file_size(raw());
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
        // Played from the disk as it goes: open now, as the check can see.
        ProcessEventsUntil([&] { return DescriptorsOf(file) >= 1; }, 10000);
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
    // A desktop whose sound server does not answer: SDL falls back to its
    // next driver, whose own failure is not what the user has to mend. An
    // empty ALSA configuration makes that driver fail on any machine.
    WriteFile(dir / "empty-alsa.conf", Bytes{});
    const std::vector<std::pair<const char*, std::string>> noServer = {
        {"SDL_AUDIODRIVER", ""},
        {"PULSE_SERVER", "unix:" + (dir / "no-server").string()},
        {"ALSA_CONFIG_PATH", (dir / "empty-alsa.conf").string()},
    };
    const struct Case {
        std::vector<std::pair<const char*, std::string>> environment;  // "" unsets
        const char* deviceType;
        const char* file;
        std::string named;
        const char* notNamed;  // what the line must not blame, if anything
    } cases[] = {
        {{{"SDL_AUDIODRIVER", "no-such-driver"}}, "WaveAudio", "tone.wav", "audio", nullptr},
        {noServer, "WaveAudio", "tone.wav", "sound server", "ALSA"},
        {noServer, "Sequencer", "song.mid", "sound server", "ALSA"},
        {{{"SDL_SOUNDFONTS", (dir / "missing.sf2").string()}}, "Sequencer", "song.mid", "missing.sf2", nullptr},
        {{{"SDL_SOUNDFONTS", (dir / "corrupt.sf2").string()}}, "Sequencer", "song.mid", "corrupt.sf2", nullptr},
        {{{"SDL_SOUNDFONTS", (dir / "truncated.sf2").string()}}, "Sequencer", "song.mid", "truncated.sf2", nullptr},
    };
    for (const Case& c : cases) {
        std::string trace;
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const auto& [variable, value] : c.environment) {
            trace += std::string(variable) + "=" + value + " ";
            const char* before = std::getenv(variable);
            saved.emplace_back(variable, before ? std::optional<std::string>(before) : std::nullopt);
            if (value.empty())
                unsetenv(variable);
            else
                setenv(variable, value.c_str(), 1);
        }
        SCOPED_TRACE(trace + c.file);
        auto fresh = std::make_unique<SdlMultimediaControl>();
        Preview p(*fresh);
        testing::internal::CaptureStderr();
        // Each "Play" after the last one has failed: every try asks the
        // device anew.
        for (std::size_t i = 1; i <= 3; ++i) {
            p.Play(c.deviceType, QString::fromStdString((dir / c.file).string()));
            EXPECT_TRUE(ProcessEventsUntil([&] { return p.codes.size() >= i; }, 20000));
        }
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
        if (c.notNamed) {
            EXPECT_EQ(ours[0].find(c.notNamed), std::string::npos) << ours[0];
        }
        // The synthesizer's and its readers' own lines stay off.
        EXPECT_EQ(err.find("fluidsynth"), std::string::npos) << err;
        EXPECT_EQ(err.find("CRITICAL **"), std::string::npos) << err;
        fresh.reset();
        for (const auto& [variable, value] : saved) {
            if (value)
                setenv(variable.c_str(), value->c_str(), 1);
            else
                unsetenv(variable.c_str());
        }
        SetUp();
    }

    // The device's words differ between tries (here the driver asked for):
    // still one line.
    auto fresh = std::make_unique<SdlMultimediaControl>();
    Preview p(*fresh);
    testing::internal::CaptureStderr();
    for (const char* driver : {"no-such-driver", "another-missing-driver"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        p.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
        EXPECT_TRUE(ProcessEventsUntil([&] { return p.codes.size() >= (driver[0] == 'n' ? 1u : 2u); },
                                       testsupport::GuardMs(20000)));
    }
    ProcessEventsFor(50);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.codes, std::vector<std::int16_t>(2, MultimediaControl::NotifyFailure));
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = err.find("sounds-setting:", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    fresh.reset();
    SetUp();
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
        ProcessEventsUntil([&] { return !p.codes.empty(); }, 10000);
        EXPECT_EQ(p.codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
        EXPECT_FALSE(control->PlayFailedOnDevice());
    }
}

// --- wave files as recorders and editors write them -------------------------

int Shell(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str());
}

// What soxi tells of a file: its frames (-s) or its rate (-r).
std::size_t Soxi(const char* what, const fs::path& file)
{
    const std::string command = std::string("soxi ") + what + " '" + file.string() + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return 0;
    unsigned long long n = 0;
    if (std::fscanf(out, "%llu", &n) != 1) n = 0;
    ::pclose(out);
    return static_cast<std::size_t>(n);
}
std::size_t FileFrames(const fs::path& file) { return Soxi("-s", file); }
std::size_t FileRate(const fs::path& file) { return Soxi("-r", file); }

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

// Each file is made by sox from a 500 Hz tone of `seconds` (and broken
// afterwards by `damage`): it plays whole, or fails at "Open".
struct WaveFormat {
    const char* name;
    std::string sox;  // format options of the output file
    double seconds;
    std::function<void(const fs::path&)> damage;
    // Whole: rendered to its end. Start: too long for that, its first
    // second is rendered and must not have ended.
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
    {"70 s mono 22,050 Hz", "-r 22050 -c 1 -b 16", 70, {}, WaveFormat::Whole},
    // A second of tone made 20 minutes long by silence after it (sparse, so
    // quick to make and taking no disk).
    {"20 minutes, mono 8 kHz", "-r 8000 -c 1 -b 16", 1,
     [](const fs::path& f) {
         constexpr std::uint32_t bytes = 20 * 60 * 8000 * 2;
         const std::streamoff dataSize = DataSizeAt(f);
         Patch32(f, 4, static_cast<std::uint32_t>(dataSize) + bytes);
         Patch32(f, dataSize, bytes);
         fs::resize_file(f, static_cast<std::uintmax_t>(dataSize) + 4 + bytes);
     },
     WaveFormat::Start},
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
// one that fails names itself. The sound is rendered offline from the
// stream the device would play, at the device's rate: its pitch and its
// length are those of the file, and its end comes in the buffer that holds
// its last sample.
TEST_P(EveryCommonWaveFormat, PlaysWholeAtItsPitchAndDamagedOnesFailAtOpen)
{
    ASSERT_EQ(Shell("sox --version >/dev/null"), 0) << "sox is needed to make the files";
    constexpr double Tone = 500;
    const WaveFormat& c = GetParam();
    const fs::path file = dir / "f.wav";
    ASSERT_EQ(Shell("sox -n " + c.sox + " '" + file.string() + "' synth " + std::to_string(c.seconds) + " sine " +
                  std::to_string(int(Tone)) + " vol 0.5"),
              0);
    if (c.damage) c.damage(file);
    std::unique_ptr<platform::AudioWaveStream> wave = OpenWave(file);
    if (c.expect == WaveFormat::Fails) {
        EXPECT_FALSE(wave) << "a damaged file opened";
        // And "Play" says so.
        std::vector<std::int16_t> codes;
        control->OnDone([&](std::int16_t code) { codes.push_back(code); });
        preview.Play("WaveAudio", QString::fromStdString(file.string()));
        EXPECT_TRUE(ProcessEventsUntil([&] { return !codes.empty(); }, 10000));
        EXPECT_EQ(codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
        return;
    }
    ASSERT_TRUE(wave) << "did not open";
    // The first second, for the pitch; where the sound starts and stops.
    std::vector<std::int16_t> head;
    std::size_t frames = 0, first = SIZE_MAX, last = 0;
    const bool whole = c.expect == WaveFormat::Whole;
    const bool ended = RenderToEnd(
        *wave, static_cast<std::size_t>(whole ? (c.seconds + 1) * Rate : Rate),
        [&](const std::int16_t* stereo, int n) {
            for (int i = 0; i < n; ++i, ++frames) {
                const std::int16_t left = stereo[2 * i];
                if (frames < Rate) head.push_back(left);
                if (std::abs(left) <= Loud) continue;
                first = std::min(first, frames);
                last = frames + 1;
            }
        },
        wave.get());
    ASSERT_EQ(ended, whole) << (whole ? "never ended" : "ended within its first second");
    ASSERT_NE(first, SIZE_MAX) << "silence";
    EXPECT_LT(first, std::size_t{DeviceBuffer}) << "silence before the sound";
    EXPECT_NEAR(Pitch(head, first + Rate / 20, Rate * 2 / 5), Tone, Tone * 0.02);
    if (!whole) return;
    // All of it: nothing dropped at the end, nothing added. A count of the
    // frames rendered above, so no clock enters it.
    const double toneFrames = c.seconds * Rate;  // the file's tone at the device's rate
    const double edgeFrames = 0.01 * Rate;       // its quiet fade-in and fade-out
    EXPECT_NEAR(double(last - first), toneFrames, edgeFrames) << "frames of sound";
    if (!c.damage) {
        // The end in the buffer that holds the file's last frame (an ADPCM
        // file's last block may end in quiet samples of its own).
        const std::size_t fileFrames = FileFrames(file);
        ASSERT_GT(fileFrames, 0u);
        const std::size_t expected = (fileFrames * Rate + static_cast<std::size_t>(FileRate(file)) / 2) /
                                     static_cast<std::size_t>(FileRate(file));
        EXPECT_GE(frames, expected) << "the end came before the last frame";
        EXPECT_LT(frames, expected + DeviceBuffer) << "the end came after the buffer of the last frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryCommonWaveFormat, ::testing::ValuesIn(kWaveFormats), testsupport::CaseName());

// Every repeat keeps the device; "Stop" lets it go a few seconds later, and
// the next "Play" opens it again. The disk driver writes while the device is
// open and starts its file anew at every open.
TEST_F(AudioTest, DeviceIsKeptThroughRepeatsAndLetGoWhenIdle)
{
    using platform::AudioCall;
    AudioCalls calls;
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 5)));
    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    // Longer than the idle time, so a countdown a repeat fails to stop shows.
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 25; }, 20000));
    EXPECT_EQ(calls.Count(AudioCall::DeviceOpen), 1) << "the device was opened again during the repeats";
    EXPECT_EQ(calls.Count(AudioCall::DeviceClose), 0) << "the device was closed during the repeats";
    preview.StopSirena();

    EXPECT_TRUE(ProcessEventsUntil([&] { return calls.Count(AudioCall::DeviceClose) == 1; },
                                   platform::AudioDevice::IdleCloseMs + 10000))
        << "the device was never let go";

    preview.codes.clear();
    preview.Play("WaveAudio", QString::fromStdString((dir / "tone.wav").string()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 10000));
    preview.StopSirena();
    EXPECT_EQ(calls.Count(AudioCall::DeviceOpen), 2);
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

// The disk driver's output as a pipe whose reader stops reading once told,
// until told to go on: the device's writes block, as they do on a stalled
// sound server, and so does closing it. Past `guardMs` the reader goes on by
// itself, so a blocked event loop fails a test instead of hanging it. It
// reads each opening of the device in turn.
class StalledPipe {
public:
    StalledPipe(fs::path path, int guardMs) : path_(std::move(path)), guardMs_(guardMs)
    {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        reader_ = std::thread([this] { Read(); });
    }
    // Call once nothing writes any more.
    ~StalledPipe()
    {
        Resume();
        quit_.store(true);
        while (!done_.load()) {
            // A reader waiting for the next writer is let through.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
    }
    void Stall()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stall_ = true;
    }
    void Resume()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stall_ = false;
        }
        changed_.notify_all();
    }
    // The guard ran out before the test resumed the reader.
    bool GaveUp() const { return gaveUp_.load(); }

private:
    void Read()
    {
        char buffer[4096];
        while (!quit_.load()) {
            const int fd = ::open(path_.c_str(), O_RDONLY);
            if (fd < 0) break;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (stall_ && !changed_.wait_for(lock, std::chrono::milliseconds(guardMs_), [&] { return !stall_; })) {
                        stall_ = false;
                        gaveUp_.store(true);
                    }
                }
                if (::read(fd, buffer, sizeof buffer) <= 0) break;
            }
            ::close(fd);
        }
        done_.store(true);
    }

    fs::path path_;
    int guardMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stall_ = false;
    std::atomic<bool> quit_{false}, done_{false}, gaveUp_{false};
    std::thread reader_;
};

// What the window does while the idle close waits for a stalled device.
struct WhileClosing {
    const char* name;
    bool play, stop;
};
void PrintTo(const WhileClosing& c, std::ostream* os) { *os << c.name; }

class StalledDevice : public AudioTest, public ::testing::WithParamInterface<WhileClosing> {};

// Closing the idle device waits for SDL's audio thread, and that thread for
// the sound server: a stalled server must not stall the window. While the
// close waits, the window's timers fire and its commands return; no device
// call runs on its thread. A "Play" meanwhile sounds once the device is open
// again; a "Stop" after it drops it.
TEST_P(StalledDevice, TheWindowGoesOnWhileTheIdleCloseWaits)
{
    using platform::AudioCall;
    const WhileClosing& c = GetParam();
    WriteFile(dir / "tone.wav", Wave(Tone(Rate / 5)));
    const QString tone = QString::fromStdString((dir / "tone.wav").string());
    const std::thread::id gui = std::this_thread::get_id();
    AudioCalls calls;
    auto pipe = std::make_unique<StalledPipe>(dir / "out.pipe", testsupport::GuardMs(60000));

    preview.Play("WaveAudio", tone);
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 10000));
    preview.StopSirena();
    pipe->Stall();  // the pipe fills; the device's writes block
    // The idle close starts, and waits.
    ASSERT_TRUE(ProcessEventsUntil([&] { return calls.Count(AudioCall::DeviceClose) >= 1; },
                                   platform::AudioDevice::IdleCloseMs + 10000));
    preview.codes.clear();
    if (c.play) preview.Play("WaveAudio", tone);
    if (c.stop) preview.StopSirena();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    EXPECT_TRUE(ProcessEventsUntil([&] { return ticks >= 20 || pipe->GaveUp(); }, 120000));
    ticker.stop();
    EXPECT_FALSE(pipe->GaveUp()) << "the event loop stood still while the device was stalled";
    EXPECT_TRUE(preview.codes.empty()) << "reported while the device was stalled";
    pipe->Resume();

    if (c.play && !c.stop) {
        // The device comes back, opens again, and the waiting Play sounds.
        EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 15000))
            << "the Play never sounded";
        preview.StopSirena();
    } else if (c.play) {
        // The dropped Play's request opens the device again, and it goes
        // idle once more: time enough for a stray report to come.
        EXPECT_TRUE(ProcessEventsUntil([&] { return calls.Count(AudioCall::DeviceClose) >= 2; },
                                       platform::AudioDevice::IdleCloseMs + 15000));
    } else {
        ProcessEventsFor(1000);  // nothing is to come: a stray report would
    }
    EXPECT_EQ(preview.Count(MultimediaControl::NotifyFailure), 0);
    if (c.stop) {
        EXPECT_TRUE(preview.codes.empty()) << "the Play dropped by Stop was reported";
    }
    control.reset();  // waits for the close, which the reader lets through
    pipe.reset();
    std::vector<AudioCall> onGui = calls.On(gui);
    std::erase(onGui, AudioCall::LoaderEnding);
    EXPECT_EQ(onGui, std::vector<AudioCall>{}) << "device calls on the GUI thread";
}

INSTANTIATE_TEST_SUITE_P(WhileClosing, StalledDevice,
                         ::testing::Values(WhileClosing{"nothing", false, false},
                                           WhileClosing{"Play", true, false},
                                           WhileClosing{"Play_then_Stop", true, true}),
                         testsupport::CaseName());

using testsupport::RssMiB;

// GCC says it is built with AddressSanitizer one way, clang another.
#if defined(__SANITIZE_ADDRESS__)
#define SOUNDS_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOUNDS_WITH_ASAN 1
#endif
#endif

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
#if defined(SOUNDS_WITH_ASAN)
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
    ProcessEventsUntil([&] { return preview.codes.size() >= 1; }, 10000);
    preview.Play("Sequencer", song);
    ProcessEventsUntil([&] { return preview.codes.size() >= 2; }, 10000);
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

// The soundfont is read and given back, and the device opened and closed,
// on threads of their own: none of it on the GUI thread, so neither a large
// font nor a stalled sound server holds the window. "Stop" during the load
// means the song never starts; a "Play" then starts it once the font is
// there.
TEST_F(AudioTest, TheSoundfontAndTheDeviceAreNeverHandledOnTheGuiThread)
{
    using platform::AudioCall;
    WriteFile(dir / "song.mid", Midi({{60, 0, 300}}, 300));
    const QString song = QString::fromStdString((dir / "song.mid").string());
    const std::thread::id gui = std::this_thread::get_id();
    AudioCalls calls;
    // The idle device lets the font go; a font that came after that idle
    // close is let go at the next.
    const auto givenBack = [&](int times) {
        return ProcessEventsUntil([&] { return calls.Count(AudioCall::SoundfontRelease) >= times; },
                                  platform::AudioDevice::IdleCloseMs * 3 + 10000);
    };
    {
        SdlMultimediaControl first;
        Preview p(first);
        p.Play("Sequencer", song);
        p.StopSirena();
        EXPECT_TRUE(givenBack(1)) << "the font was never loaded and given back";
        EXPECT_TRUE(p.codes.empty()) << "stopped during the load, yet reported";
        const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
        EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > Loud; }))
            << "the stopped song sounded";
    }
    CloseDevice();
    {
        SdlMultimediaControl fresh;
        Preview p(fresh);
        p.Play("Sequencer", song);
        EXPECT_TRUE(ProcessEventsUntil([&] { return p.Count(1) >= 2; }, 20000));
        p.StopSirena();
        EXPECT_TRUE(givenBack(2));
        EXPECT_TRUE(ProcessEventsUntil([&] { return calls.Count(AudioCall::DeviceClose) >= 2; },
                                       10000));
    }
    const std::vector<std::int16_t> out = Output(raw(), Take::Peak);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1000; }));
    for (const AudioCall what :
         {AudioCall::SoundfontLoad, AudioCall::SoundfontRelease, AudioCall::DeviceOpen, AudioCall::DeviceClose})
        EXPECT_GE(calls.Count(what), 1) << "call " << static_cast<int>(what) << " never seen";
    std::vector<AudioCall> onGui = calls.On(gui);
    // Telling the loader to end is the control's own destructor.
    std::erase(onGui, AudioCall::LoaderEnding);
    EXPECT_EQ(onGui, std::vector<AudioCall>{}) << "slow calls on the GUI thread";
}

// A load queued behind the loader's work when the control goes (here behind
// a font being given back) is never started: the program ends without
// reading a soundfont nobody will hear.
TEST_F(AudioTest, ALoadQueuedWhenTheControlGoesIsNotRun)
{
    using platform::AudioCall;
    WriteFile(dir / "song.mid", Midi({{60, 0, 100}}, 100));
    const QString song = QString::fromStdString((dir / "song.mid").string());
    AudioCalls calls;
    preview.Play("Sequencer", song);
    ASSERT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 1; }, 20000));
    preview.StopSirena();
    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.holdRelease = true;
    }
    // The idle device gives the font back; the loader's thread is held there.
    ASSERT_TRUE(ProcessEventsUntil([&] { return calls.Count(AudioCall::SoundfontRelease) == 1; },
                                   platform::AudioDevice::IdleCloseMs + 10000));
    preview.Play("Sequencer", song);  // a load, queued behind the release
    ASSERT_EQ(calls.Count(AudioCall::SoundfontLoad), 1);
    control.reset();
    EXPECT_FALSE(calls.heldTooLong) << "the loader was never told to end";
    EXPECT_EQ(calls.Count(AudioCall::LoaderEnding), 1);
    EXPECT_EQ(calls.Count(AudioCall::SoundfontLoad), 1) << "the queued load ran";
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
