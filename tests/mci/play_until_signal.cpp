// Plays a wave file over and over with the multimedia control, as the preview
// does, until a signal ends the process. Prints "playing" once the first
// "Play" has been issued.
#include "platform/mci/SdlMultimediaControl.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    platform::SdlMultimediaControl control;
    const auto playSirena = [&] {
        for (const char* c : {"Close", "Open", "Play"}) control.SetCommand(QString::fromLatin1(c));
    };
    control.OnDone([&](std::int16_t code) {
        if (code == platform::MultimediaControl::NotifySuccessful) playSirena();
    });
    control.SetNotify(true);
    control.SetDeviceType(QStringLiteral("WaveAudio"));
    control.SetFileName(QString::fromLocal8Bit(argv[1]));
    playSirena();
    std::printf("playing\n");
    std::fflush(stdout);
    return app.exec();
}
