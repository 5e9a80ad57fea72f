#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

// What the command line asks for. Read before any application object
// exists, so that --help, --version, --check and --play need no display.
enum class Command { Window, Help, Version, Check, Play };
enum class Format { Text, Tsv, Json };

struct Options {
    Command command = Command::Window;
    bool userTable = false;
    std::optional<QString> file;   // FILE or TABLE, as text
    QByteArray fileBytes;          // and as given: a directory copied from an 8-bit disk is no UTF-8
    int slot = 0;                  // --play's slot, 1..20
    int repeat = 1;                // --repeat
    Format format = Format::Text;  // --format
    QByteArray platform;           // -platform, when given
    bool displayOption = false;    // -display given
    QString bad;                   // why the arguments are not understood, if they are not
};

extern const char* const kUsage;

Options ParseCommandLine(int argc, char** argv);

}  // namespace app
