#include "app/PlayCommand.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "app/CommandLine.h"
#include "app/TableFile.h"
#include "platform/mci/LazyMultimediaControl.h"
#include "platform/mci/PlayabilityChecks.h"
#include "table/TabellaSuoni.h"

namespace app {

using platform::AudioFileKind;
using platform::MultimediaControl;
using platform::Playability;

namespace {

// The process ends where it stands: the sound server drops the stream with
// the connection, so the sound stops at once, also while a sound server
// that does not answer holds the main thread.
extern "C" void EndOnSignal(int sig) { ::_exit(128 + sig); }

void EndOnStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = EndOnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
}

// The checks' answer for the file, waited for: one that does not come in
// the checks' patience is Unknown.
Playability Checked(const QString& path, AudioFileKind kind)
{
    platform::PlayabilityChecks checks;
    Playability result = checks.Ask(path, kind);
    if (result == Playability::Checking) {
        QObject::connect(&checks, &platform::PlayabilityChecks::Answered,
                         [&](const QString& p, AudioFileKind k, Playability r) {
                             if (p != path || k != kind || result != Playability::Checking) return;
                             result = r;
                             QCoreApplication::quit();
                         });
        QCoreApplication::exec();
    }
    return result;
}

// Why the file did not sound, as the window's mark says it after a failed
// "Play": the checks' verdict, and where they find nothing wrong (or cannot
// tell), a file that only looked right from its first bytes.
QString FailedVerdict(const QString& path, AudioFileKind kind)
{
    Playability result = Checked(path, kind);
    if (result == Playability::Plays || result == Playability::Unknown || result == Playability::Checking)
        result = Playability::NotOfKind;
    return platform::PlayabilityVerdict(result, kind);
}

int Refuse(int slot, const QString& why)
{
    std::fprintf(stderr, "sounds-setting: slot %d: %s\n", slot, why.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int RunPlay(const Options& options)
{
    EndOnStopSignals();
    ReadTable read = ReadTableReadOnly(options);
    if (!read.loaded) return read.status;
    const auto i = static_cast<std::size_t>(options.slot);
    const QString path = read.loaded->FileSuoni[i];
    const std::int16_t type = read.loaded->TipoSuoni[i];
    // As "Play" reads the slot: any code but wave's plays as MIDI.
    const AudioFileKind kind = platform::KindOfType(type);
    read.loaded.reset();
    // Looked at in the checks' helper before this process touches it: a file
    // on a mount that does not answer would hold the process where no
    // signal reaches it, SIGKILL included.
    if (const Playability before = Checked(path, kind); before != Playability::Plays)
        return Refuse(options.slot, platform::PlayabilityVerdict(before, kind));

    platform::LazyMultimediaControl sirena;
    int left = options.repeat;
    bool failed = false;
    auto play = [&] {
        sirena.SetCommand(QStringLiteral("Close"));
        sirena.SetCommand(QStringLiteral("Open"));
        sirena.SetCommand(QStringLiteral("Play"));
    };
    sirena.OnDone([&](std::int16_t code) {
        if (code == MultimediaControl::NotifySuccessful && --left > 0) return play();
        failed = code != MultimediaControl::NotifySuccessful;
        QCoreApplication::quit();
    });
    // The preview's own settings.
    sirena.SetNotify(true);
    sirena.SetWait(true);
    sirena.SetShareable(false);
    sirena.SetDeviceType(QLatin1String(platform::Kind(kind).deviceType));
    sirena.SetFileName(path);
    play();
    QCoreApplication::exec();
    sirena.SetCommand(QStringLiteral("Stop"));
    sirena.SetCommand(QStringLiteral("Close"));
    if (!failed) return 0;
    if (sirena.PlayFailedOnDevice()) return Refuse(options.slot, QStringLiteral("The sound device cannot be opened"));
    return Refuse(options.slot, FailedVerdict(path, kind));
}

}  // namespace app
