// One "Play" of this program's multimedia control, for bench/play_probe.py,
// which reads what reaches the audio output and times it.
//
//   play_probe [--first | --after-idle] WaveAudio|Sequencer FILE
//
// The device and the synth are set up by a first preview played to its end
// (the soundfont loads in the background, so only a finished preview says it
// is ready); then, after "Close" and "Open", the monotonic time in
// nanoseconds is printed on standard output and "Play" is given. The probe
// exits after that sound's natural end. The first preview's output reaches
// the sink as well: the reader times the last sound's start.
//
// --first times the first "Close", "Open", "Play" of the process instead:
// the device opens and the soundfont loads meanwhile. --after-idle times a
// "Play" given once the first preview has been stopped and the device has
// gone idle, and with it the soundfont: both come back for it.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/mci/AudioDevice.h"
#include "platform/mci/SdlMultimediaControl.h"

namespace {
long long MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

int main(int argc, char** argv)
{
    enum class Mode { Repeat, First, AfterIdle } mode = Mode::Repeat;
    int arg = 1;
    if (argc == 4 && std::strcmp(argv[1], "--first") == 0) mode = Mode::First, arg = 2;
    if (argc == 4 && std::strcmp(argv[1], "--after-idle") == 0) mode = Mode::AfterIdle, arg = 2;
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: play_probe [--first | --after-idle] WaveAudio|Sequencer FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    platform::SdlMultimediaControl control;
    int result = 1;
    bool timed = false;
    control.SetNotify(true);
    control.SetWait(true);
    control.SetShareable(false);
    control.SetDeviceType(QString::fromLocal8Bit(argv[arg]));
    control.SetFileName(QString::fromLocal8Bit(argv[arg + 1]));
    const auto open = [&] {
        control.SetCommand(QStringLiteral("Close"));
        control.SetCommand(QStringLiteral("Open"));
    };
    // A repeat is timed from its "Play"; the others from their "Open", which
    // starts the soundfont loading.
    const auto timedPlay = [&] {
        timed = true;
        if (mode == Mode::Repeat) open();
        std::printf("%lld\n", MonotonicNs());
        std::fflush(stdout);
        if (mode != Mode::Repeat) open();
        control.SetCommand(QStringLiteral("Play"));
    };
    control.OnDone([&](std::int16_t code) {
        if (timed || code != 1) {
            result = code == 1 ? 0 : 1;
            QCoreApplication::quit();
            return;
        }
        if (mode == Mode::AfterIdle) {
            control.SetCommand(QStringLiteral("Stop"));
            control.SetCommand(QStringLiteral("Close"));
            QTimer::singleShot(platform::AudioDevice::IdleCloseMs + 2000, timedPlay);
            return;
        }
        timedPlay();
    });
    if (mode == Mode::First) {
        timedPlay();
    } else {
        open();
        control.SetCommand(QStringLiteral("Play"));
    }
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    control.SetCommand(QStringLiteral("Stop"));
    control.SetCommand(QStringLiteral("Close"));
    return result;
}
