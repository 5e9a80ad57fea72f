// One "Play" of this program's multimedia control, for bench/play_probe.py,
// which reads what reaches the audio output and times it.
//
//   play_probe WaveAudio|Sequencer FILE
//
// The device and the synth are set up by a first preview played to its end
// (the soundfont loads in the background, so only a finished preview says it
// is ready); then, after "Close" and "Open", the monotonic time in
// nanoseconds is printed on standard output and "Play" is given. The probe
// exits after that sound's natural end. The first preview's output reaches
// the sink as well: the reader times the last sound's start.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: play_probe WaveAudio|Sequencer FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    platform::SdlMultimediaControl control;
    int result = 1;
    bool timed = false;
    control.SetNotify(true);
    control.SetWait(true);
    control.SetShareable(false);
    control.SetDeviceType(QString::fromLocal8Bit(argv[1]));
    control.SetFileName(QString::fromLocal8Bit(argv[2]));
    const auto open = [&] {
        control.SetCommand(QStringLiteral("Close"));
        control.SetCommand(QStringLiteral("Open"));
    };
    control.OnDone([&](std::int16_t code) {
        if (timed || code != 1) {
            result = code == 1 ? 0 : 1;
            QCoreApplication::quit();
            return;
        }
        timed = true;
        open();
        std::printf("%lld\n", MonotonicNs());
        std::fflush(stdout);
        control.SetNotify(true);
        control.SetCommand(QStringLiteral("Play"));
    });
    open();
    control.SetCommand(QStringLiteral("Play"));
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    control.SetCommand(QStringLiteral("Stop"));
    control.SetCommand(QStringLiteral("Close"));
    return result;
}
