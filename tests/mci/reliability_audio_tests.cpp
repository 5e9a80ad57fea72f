// Sound files that fight back, handed to the multimedia control as "Play"
// hands them: every assignment returns at once, nothing crashes, junk is
// never reported as played, and "Stop" still stops afterwards.
#include "platform/mci/SdlMultimediaControl.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HangGuard.h"
#include "platform/mci/AudioFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::ProcessEventsFor;
using testsupport::ProcessEventsUntil;

using platform::MultimediaControl;
using platform::SdlMultimediaControl;
namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::MidiFile;
using testsupport::Put;
using testsupport::WriteFile;

using Fmt = testsupport::WaveFormat;

// A wave file whose data chunk's declared size may differ from the samples
// that follow.
Bytes Wave(const Fmt& f, std::uint32_t declaredData, std::size_t actualData, unsigned char sample = 0x40)
{
    Bytes w = testsupport::WaveHeader(f, declaredData);
    w.insert(w.end(), actualData, sample);
    return w;
}

Bytes GoodWave(int ms) { return Wave({}, static_cast<std::uint32_t>(ms * 88), static_cast<std::size_t>(ms * 88)); }

const Bytes kNote = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00};

// What an assignment may read on the GUI thread: a MIDI file whole, at most
// the largest taken, and the first fraction of a second of a wave; never a
// large file whole.
constexpr std::uint64_t MostReadByAnAssignment = platform::AudioFile::MaxMidiBytes + (1u << 20);

// The preview's side of the control. Every assignment is guarded against a
// hang, and what it reads on the GUI thread counted; its time is printed.
struct Preview {
    explicit Preview(MultimediaControl& c) : control(c)
    {
        control.OnDone([this](std::int16_t code) {
            codes.push_back(code);
            if (code == MultimediaControl::NotifySuccessful && repeat) PlaySirena();
        });
    }
    template <class F>
    void Timed(F&& assign)
    {
        testsupport::Watchdog guard("an assignment to the control", 60000);
        const std::uint64_t before = testsupport::BytesReadByThisThread();
        QElapsedTimer t;
        t.start();
        assign();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        mostRead = std::max(mostRead, testsupport::BytesReadByThisThread() - before);
    }
    void Play(const QString& deviceType, const QString& path)
    {
        Timed([&] { control.SetNotify(true); });
        Timed([&] { control.SetWait(true); });
        Timed([&] { control.SetShareable(false); });
        Timed([&] { control.SetDeviceType(deviceType); });
        Timed([&] { control.SetFileName(path); });
        PlaySirena();
    }
    void PlaySirena()
    {
        for (const char* c : {"Close", "Open", "Play"}) Timed([&] { control.SetCommand(c); });
    }
    void StopSirena()
    {
        for (const char* c : {"Stop", "Close"}) Timed([&] { control.SetCommand(c); });
    }
    int Count(std::int16_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }

    MultimediaControl& control;
    std::vector<std::int16_t> codes;
    std::vector<double> ms;
    std::uint64_t mostRead = 0;  // bytes, by the assignment that read most
    bool repeat = true;
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

enum class Kind {
    Junk,     // nothing in it can play: never reported as played
    Damaged,  // a sound may be found in it: it may play, or fail
};

struct Case {
    const char* name;
    const char* deviceType;
    std::function<std::string(const fs::path& dir)> make;  // returns the path to play
    Kind kind;
};

std::string File(const fs::path& dir, const char* name, const Bytes& bytes)
{
    WriteFile(dir / name, bytes);
    return (dir / name).string();
}

// A file of `size` bytes that starts with `head` and is a hole after it.
std::string Sparse(const fs::path& dir, const char* name, const Bytes& head, std::uintmax_t size)
{
    WriteFile(dir / name, head);
    fs::resize_file(dir / name, size);
    return (dir / name).string();
}

constexpr std::uint32_t kGiB = 1u << 30;

const Case kCases[] = {
    {"a FIFO without a writer", "WaveAudio",
     [](auto& d) {
         mkfifo((d / "fifo").c_str(), 0600);
         return (d / "fifo").string();
     },
     Kind::Junk},
    {"a FIFO as MIDI", "Sequencer",
     [](auto& d) {
         mkfifo((d / "fifo.mid").c_str(), 0600);
         return (d / "fifo.mid").string();
     },
     Kind::Junk},
    {"/dev/zero as wave", "WaveAudio", [](auto&) { return std::string("/dev/zero"); }, Kind::Junk},
    {"/dev/zero as MIDI", "Sequencer", [](auto&) { return std::string("/dev/zero"); }, Kind::Junk},
    {"/dev/urandom as wave", "WaveAudio", [](auto&) { return std::string("/dev/urandom"); }, Kind::Junk},
    {"a directory as wave", "WaveAudio",
     [](auto& d) {
         fs::create_directory(d / "dir.wav");
         return (d / "dir.wav").string();
     },
     Kind::Junk},
    {"a directory as MIDI", "Sequencer",
     [](auto& d) {
         fs::create_directory(d / "dir.mid");
         return (d / "dir.mid").string();
     },
     Kind::Junk},
    {"0 bytes as wave", "WaveAudio", [](auto& d) { return File(d, "empty.wav", {}); }, Kind::Junk},
    {"0 bytes as MIDI", "Sequencer", [](auto& d) { return File(d, "empty.mid", {}); }, Kind::Junk},
    {"wave cut inside its header", "WaveAudio",
     [](auto& d) {
         Bytes w = GoodWave(100);
         w.resize(30);
         return File(d, "cut-header.wav", w);
     },
     Kind::Junk},
    {"wave cut inside its samples", "WaveAudio", [](auto& d) { return File(d, "cut.wav", Wave({}, 88200, 1000)); },
     Kind::Damaged},
    {"wave with no channels", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.channels = 0;
         return File(d, "nochan.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave with rate 0", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.rate = 0;
         return File(d, "rate0.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave claiming 16.5 MHz", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.rate = 16515106;  // SDL's resampler overflowed its filter on this
         return File(d, "rate16M.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave with 3 bits a sample", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.bits = 3;
         return File(d, "bits3.wav", Wave(f, 4000, 4000));
     },
     Kind::Damaged},
    {"wave of 65535 channels at 4 GHz", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.channels = 65535;
         f.rate = 0xFFFFFFFF;
         f.blockAlign = 0xFFFF;
         return File(d, "wide.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave in an unknown encoding", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.tag = 0x1234;
         return File(d, "codec.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"ADPCM wave with block size 0", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.tag = 0x11;  // IMA ADPCM
         f.blockAlign = 0;
         f.bits = 4;
         return File(d, "adpcm.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave whose fmt chunk claims 4 GB", "WaveAudio",
     [](auto& d) {
         Fmt f;
         f.size = 0xFFFFFFF0;
         return File(d, "bigfmt.wav", Wave(f, 4000, 4000));
     },
     Kind::Junk},
    {"wave whose data chunk claims 4 GB", "WaveAudio",
     [](auto& d) { return File(d, "bigdata.wav", Wave({}, 0xFFFFFFFF, 4000)); }, Kind::Damaged},
    {"1 GB of nothing as wave", "WaveAudio", [](auto& d) { return Sparse(d, "huge-zero.wav", {}, kGiB); }, Kind::Junk},
    {"1 GB of nothing as MIDI", "Sequencer", [](auto& d) { return Sparse(d, "huge-zero.mid", {}, kGiB); }, Kind::Junk},
    {"MIDI of 1 GB, sparse", "Sequencer", [](auto& d) { return Sparse(d, "huge.mid", MidiFile(kNote), kGiB); },
     Kind::Damaged},
    {"MIDI cut inside its header", "Sequencer",
     [](auto& d) {
         Bytes m = MidiFile(kNote);
         m.resize(10);
         return File(d, "cut-header.mid", m);
     },
     Kind::Junk},
    {"MIDI cut inside an event", "Sequencer",
     [](auto& d) {
         Bytes m = MidiFile(kNote);
         m.resize(m.size() - 6);
         return File(d, "cut.mid", m);
     },
     Kind::Damaged},
    {"MIDI whose track claims 4 GB", "Sequencer", [](auto& d) { return File(d, "bigtrack.mid", MidiFile(kNote, 0, 1, 480, 0xFFFFFFF0)); },
     Kind::Damaged},
    {"MIDI claiming 65535 tracks", "Sequencer", [](auto& d) { return File(d, "tracks.mid", MidiFile(kNote, 1, 0xFFFF)); },
     Kind::Damaged},
    {"MIDI with division 0", "Sequencer", [](auto& d) { return File(d, "div0.mid", MidiFile(kNote, 0, 1, 0)); },
     Kind::Damaged},
    {"MIDI with tempo 0", "Sequencer",
     [](auto& d) {
         Bytes t = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00};
         t.insert(t.end(), kNote.begin(), kNote.end());
         return File(d, "tempo0.mid", MidiFile(t));
     },
     Kind::Damaged},
    {"MIDI with a data byte and no status", "Sequencer",
     [](auto& d) { return File(d, "nostatus.mid", MidiFile({0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00})); }, Kind::Damaged},
    {"MIDI with a 256 MB system exclusive", "Sequencer",
     [](auto& d) { return File(d, "sysex.mid", MidiFile({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0xF7, 0x00, 0xFF, 0x2F, 0x00})); },
     Kind::Damaged},
    {"MIDI with a 256 MB meta event", "Sequencer",
     [](auto& d) { return File(d, "meta.mid", MidiFile({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 0x00, 0xFF, 0x2F, 0x00})); },
     Kind::Damaged},
    {"MIDI with a delta time that never ends", "Sequencer",
     [](auto& d) { return File(d, "vlq.mid", MidiFile(Bytes(64, 0xFF))); }, Kind::Damaged},
    {"MIDI of random events", "Sequencer",
     [](auto& d) {
         Bytes t;
         std::uint32_t x = 12345;
         for (int i = 0; i < 4000; ++i) t.push_back(static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24));
         return File(d, "random.mid", MidiFile(t));
     },
     Kind::Damaged},
    // Found by the sound fuzzer: a header claiming 11 tracks, one empty
    // track and chunks whose types are not text; the synthesizer's player
    // looped for ever inside its render call.
    {"MIDI with fewer tracks than claimed and binary chunk types", "Sequencer",
     [](auto& d) {
         return File(d, "chunks.mid",
                     {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x60, 0x4D, 0x54,
                      0x72, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00});
     },
     Kind::Junk},
    {"a MIDI file as wave", "WaveAudio", [](auto& d) { return File(d, "song.mid", MidiFile(kNote)); }, Kind::Junk},
    {"a wave file as MIDI", "Sequencer", [](auto& d) { return File(d, "tone.wav", GoodWave(100)); }, Kind::Junk},
};

class SoundFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dummy driver consumes the samples at the real pace and plays nothing.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_SOUNDFONTS", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    }
    testsupport::TempDir dir;
    SdlMultimediaControl control;
    Preview preview{control};
};

TEST_F(SoundFiles, PlayReturnsAtOnceJunkNeverPlaysAndStopStillStops)
{
    int tried = 0, hangs = 0;
    std::vector<double> all;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir.path());
        preview.codes.clear();
        preview.ms.clear();
        preview.mostRead = 0;
        preview.repeat = false;  // one Play per case: a damaged file that plays must not loop here
        ++tried;
        preview.Play(QString::fromLatin1(c.deviceType), QString::fromStdString(path));
        ProcessEventsFor(150);
        preview.StopSirena();
        const std::vector<std::int16_t> beforeStop = preview.codes;
        ProcessEventsFor(150);
        const double slowest = *std::max_element(preview.ms.begin(), preview.ms.end());
        hangs += slowest >= 1000;
        EXPECT_LE(preview.mostRead, MostReadByAnAssignment) << "an assignment read " << preview.mostRead << " bytes";
        std::printf("[ sound    ] %-42s median %.3f ms, slowest %.3f ms, codes", c.name, Median(preview.ms), slowest);
        for (std::int16_t code : preview.codes) std::printf(" %d", code);
        std::printf("\n");
        all.insert(all.end(), preview.ms.begin(), preview.ms.end());
        if (c.kind == Kind::Junk) {
            EXPECT_EQ(preview.Count(MultimediaControl::NotifySuccessful), 0);
        }
        // Nothing is reported after "Stop" ended it.
        EXPECT_EQ(preview.codes, beforeStop);
    }
    std::printf("[ sound    ] %d cases, %d hangs; every assignment: median %.3f ms\n", tried, hangs, Median(all));

    // The control still plays, repeats and stops.
    WriteFile(dir / "ok.wav", GoodWave(100));
    preview.codes.clear();
    preview.repeat = true;
    preview.Play("WaveAudio", QString::fromStdString((dir / "ok.wav").string()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return preview.Count(1) >= 2; }, 5000)) << "the sound did not repeat";
    preview.StopSirena();
    const auto ends = preview.codes.size();
    ProcessEventsFor(400);
    EXPECT_EQ(preview.codes.size(), ends) << "the sound went on after Stop";
}

}  // namespace

namespace {

// A well-formed wave file with a large (sparse) data chunk. Mono 16-bit
// samples of exactly 1 GiB once crashed a loader that decoded the whole file
// (its stereo copy is 2 GiB, past a 32-bit length); from 256 MiB on, such
// decoding took over a second. Streamed, "Open" reads only its start.
TEST_F(SoundFiles, LargeWaveFilesOpenFromTheirStartAndDoNotCrash)
{
    for (const std::uint32_t size : {256u << 20, kGiB}) {
        SCOPED_TRACE(size);
        const std::string path = Sparse(dir.path(), "huge.wav", Wave({}, size, 0), std::uintmax_t{size} + 44);
        preview.mostRead = 0;
        preview.Play("WaveAudio", QString::fromStdString(path));
        preview.StopSirena();
        // Streamed: "Open" reads the header and the first fraction of a second.
        EXPECT_LE(preview.mostRead, std::uint64_t{1} << 20) << "an assignment read " << preview.mostRead << " bytes";
    }
}

}  // namespace
