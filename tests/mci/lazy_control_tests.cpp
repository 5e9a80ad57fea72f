// The program's stand-in for the multimedia control: it loads the audio
// module at the first command and hands on what was assigned before.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstdint>
#include <vector>

#include "platform/mci/LazyMultimediaControl.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HangGuard.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/TempDir.h"

namespace {

using platform::LazyMultimediaControl;
using platform::MultimediaControl;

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
    // The report is queued: once it is delivered, a second one posted with it
    // would be delivered in the same pass.
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return !done.codes.empty(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.codes, std::vector<int>{MultimediaControl::NotifyFailure});
    EXPECT_TRUE(control.PlayFailedOnDevice()) << "nothing can play, whatever the file";
    Play(control);
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return done.codes.size() >= 2; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.codes.size(), 2u);
}

TEST(LazyMultimediaControl, PropertiesAssignedBeforeLoadingReachTheRealControl)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    testsupport::TempDir dir;
    testsupport::WriteSquareWave(dir / "beep.wav", 44100 / 20);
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, testsupport::GuardMs(10000)));
    EXPECT_EQ(done.codes, std::vector<int>{MultimediaControl::NotifySuccessful});
    control.SetCommand("Stop");
    control.SetCommand("Close");
}

}  // namespace
