// The program's stand-in for the multimedia control: it loads the audio
// module at the first command and hands on what was assigned before.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/mci/LazyMultimediaControl.h"
#include "tests/support/TempDir.h"

namespace {

using platform::LazyMultimediaControl;
using platform::MultimediaControl;

// A 50 ms mono 16-bit wave of a square tone.
void WriteWave(const std::filesystem::path& path)
{
    const std::uint32_t rate = 44100, frames = rate / 20, bytes = frames * 2;
    auto u32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    u32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);
    u16(o, 1);
    u32(o, rate);
    u32(o, rate * 2);
    u16(o, 2);
    u16(o, 16);
    o.write("data", 4);
    u32(o, bytes);
    for (std::uint32_t i = 0; i < frames; ++i) u16(o, (i / 50) % 2 ? 8000 : static_cast<std::uint16_t>(-8000));
}

struct Recorder {
    explicit Recorder(MultimediaControl& c)
    {
        c.OnDone([this](std::int16_t code) { codes.push_back(code); });
    }
    std::vector<int> codes;
};

void Play(MultimediaControl& c)
{
    for (const char* command : {"Close", "Open", "Play"}) c.SetCommand(command);
}

TEST(LazyMultimediaControl, AModuleThatCannotLoadFailsANotifiedPlayAsAnEventOfItsOwn)
{
    LazyMultimediaControl control("/nonexistent/libsounds-audio.so");
    Recorder done(control);
    control.SetNotify(true);
    control.SetDeviceType("WaveAudio");
    Play(control);
    EXPECT_TRUE(done.codes.empty()) << "reported inside the assignment";
    QTest::qWait(50);
    EXPECT_EQ(done.codes, std::vector<int>{MultimediaControl::NotifyFailure});
    Play(control);
    QTest::qWait(50);
    EXPECT_EQ(done.codes.size(), 2u);
}

TEST(LazyMultimediaControl, PropertiesAssignedBeforeLoadingReachTheRealControl)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    testsupport::TempDir dir;
    WriteWave(dir / "beep.wav");
    LazyMultimediaControl control(QStringLiteral(SOUNDS_AUDIO_MODULE));
    Recorder done(control);
    control.SetNotify(true);
    control.SetWait(true);
    control.SetShareable(false);
    control.SetDeviceType("WaveAudio");
    control.SetFileName(QString::fromStdString((dir / "beep.wav").string()));
    Play(control);
    // The sound plays to its end, then one success; failure codes would mean
    // the type or the file did not arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, 10000));
    EXPECT_EQ(done.codes, std::vector<int>{MultimediaControl::NotifySuccessful});
    control.SetCommand("Stop");
    control.SetCommand("Close");
}

}  // namespace
