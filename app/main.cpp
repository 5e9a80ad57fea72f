// Sounds Setting: edits the table of 20 sound slots kept in suoni.MDB in the
// working directory; --check and --play read it without a window.
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/PlayCommand.h"
#include "app/WindowCommand.h"

namespace {

// Prints --help's or --version's text; a failed write (a full disk, a closed
// stdout) is an error, not a success.
int Print(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "sounds-setting: cannot write the output: %s\n", std::strerror(errno));
    return 1;
}

// A launcher may start the program with standard input, output or error
// closed: the next file opened (the display's connection, the table) would
// then take that number, and a line printed for the user would land in it.
void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Takes the lowest free number, the one just found closed; without
            // /dev/null the program goes on as before.
            const int null = ::open("/dev/null", O_RDWR);
            if (null > 2) ::close(null);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    KeepStandardStreamsOpen();
    // What the desktop's volume control shows for the preview's stream: the
    // sound server's client library reads the icon, and SDL's PulseAudio
    // backend passes no role, so both come from the environment. Set while
    // the process has one thread: setenv beside threads that read the
    // environment is undefined. What the user set stays.
    ::setenv("PULSE_PROP_application.icon_name", "sounds-setting", 0);
    ::setenv("PULSE_PROP_media.role", "event", 0);

    const app::Options opts = app::ParseCommandLine(argc, argv);
    if (!opts.bad.isEmpty()) {
        std::fprintf(stderr, "sounds-setting: %s\n%s", opts.bad.toLocal8Bit().constData(), app::kUsage);
        return 2;
    }
    switch (opts.command) {
    case app::Command::Help: return Print(app::kUsage);
    case app::Command::Version: return Print("sounds-setting " SOUNDS_VERSION "\n");
    case app::Command::Check:
    case app::Command::Play: {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("sounds-setting"));
        return opts.command == app::Command::Check ? app::RunCheck(opts) : app::RunPlay(opts);
    }
    case app::Command::Window: break;
    }
    return app::RunWindow(argc, argv, opts);
}
