/*
 * Turns argv into an Options without printing, exiting or needing an application object.
 * ParseCommandLine lets QCommandLineParser split the arguments, then settles FILE, the command,
 * and last the options that belong to a single command. The first complaint is put in `bad` and
 * stands; the other fields may then be half filled or still at their defaults, so a caller has to
 * look at `bad` first.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include "table/TabellaSuoni.h"

namespace app {

// The slot count and the exit statuses are plain text here, while the code takes them from
// SlotCount and from the commands themselves; a change there has to be repeated here by hand.
const char* const kUsage =
    "usage: sounds-setting [--user-table] [FILE]\n"
    "       sounds-setting --check [--format=text|tsv|json] [TABLE]\n"
    "       sounds-setting --play N [--repeat K] [TABLE]\n"
    "       sounds-setting --help | --version\n"
    "Edits the table of 20 sound slots in suoni.MDB in the working directory.\n"
    "\n"
    "  FILE          a file named suoni.MDB: work in its directory, on that table\n"
    "  --user-table  without FILE, work on the per-user table\n"
    "                $XDG_DATA_HOME/sounds-setting/suoni.MDB (default\n"
    "                ~/.local/share/sounds-setting/suoni.MDB), made empty if missing\n"
    "  --check       tell for each slot whether its file will sound, and why not;\n"
    "                TABLE is ./suoni.MDB unless given; exit 0 when every slot\n"
    "                with a file plays, 1 when one will be silent or is not known,\n"
    "                3 when the table cannot be read\n"
    "  --format=F    --check's output: text (default), tsv or json\n"
    "  --play N      play slot N (1 to 20) once and end when the sound has ended;\n"
    "                exit 0 when it sounded, 1 when it could not, 3 when the table\n"
    "                cannot be read, 130 or 143 when stopped by SIGINT or SIGTERM\n"
    "  --repeat K    with --play: play it K times, one after the other\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "Neither --check nor --play needs a display or writes anything. A wrong\n"
    "argument ends with status 2. The standard Qt options (-style, -platform, ...)\n"
    "are accepted too.\n";

namespace {

// Qt's own options, which QApplication takes out of the arguments later: they
// must be known here to tell a mistyped option from one of them, and Qt has
// no call that lists them. The first list takes a value.
const char* const kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "name",          "title",  "visual"};
// A name must be in the right list. Were "style" a flag, "-style fusion suoni.MDB" would leave
// "fusion" as the FILE and be refused for having two.
const char* const kQtFlags[] = {"reverse", "widgetcount", "dograb", "nograb", "sync"};

// A whole number in [low, high], or nothing.
std::optional<int> Number(const QString& text, int low, int high)
{
    bool ok = false;
    // Read wide and compared before the cast, so 3000000000 is out of range instead of wrapping
    // into it. Empty text and trailing letters, as in "3x", leave ok false.
    const long long n = text.toLongLong(&ok);
    if (!ok || n < low || n > high) return std::nullopt;
    return static_cast<int>(n);
}

// The argument as typed that holds the option `name`, for the message.
QString AsTyped(const QStringList& args, const QString& name)
{
    for (const QString& a : args.mid(1)) {
        if (!a.startsWith(QLatin1Char('-'))) continue;
        // The parser reports bare names, so dashes and value are cut off before comparing:
        // "--fromat=tsv" is compared as "fromat" and returned whole.
        QString stripped = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        stripped = stripped.section(QLatin1Char('='), 0, 0);
        if (stripped == name) return a;
    }
    return name;
}

}  // namespace

Options ParseCommandLine(int argc, char** argv)
{
    Options o;
    // Each byte as one character: option names are ASCII, and FILE's bytes
    // come back exactly as given, whatever their encoding.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLatin1(argv[i]);

    QCommandLineParser p;
    // Without this, "-platform" would be read as a row of one-letter options. It also lets the
    // program's own options be given with one dash.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption userTable(QStringLiteral("user-table"));
    const QCommandLineOption check(QStringLiteral("check"));
    // The value name is what makes an option take a value; without it the "3" of "--play 3" would
    // count as FILE.
    const QCommandLineOption play(QStringLiteral("play"), QString(), QStringLiteral("N"));
    const QCommandLineOption repeat(QStringLiteral("repeat"), QString(), QStringLiteral("K"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("F"));
    p.addOptions({help, version, userTable, check, play, repeat, format});
    for (const char* name : kQtOptionsWithValue)
        p.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : kQtFlags) p.addOption(QCommandLineOption(QString::fromLatin1(name)));

    // parse() only reports, where process() would print the error and exit. No unknown name means
    // another error, such as "--play" at the end with no value, and the parser's own text serves.
    if (!p.parse(args)) {
        const QStringList unknown = p.unknownOptionNames();
        o.bad = unknown.isEmpty() ? p.errorText()
                                  : QStringLiteral("unknown option '%1'").arg(AsTyped(args, unknown.constFirst()));
        return o;
    }
    const QStringList files = p.positionalArguments();
    if (files.size() > 1) {
        // Back to the bytes as given, then decoded as a file name, so that the message shows
        // readable text and not one character a byte.
        o.bad = QStringLiteral("more than one FILE: '%1'").arg(QFile::decodeName(files.at(1).toLatin1()));
        return o;
    }
    if (!files.isEmpty()) {
        // Undoes the fromLatin1 above: byte 0xE9 became U+00E9 and is 0xE9 again here. The bytes
        // serve for entering the directory, the decoded text for messages and the name check.
        o.fileBytes = files.constFirst().toLatin1();
        o.file = QFile::decodeName(o.fileBytes);
    }
    o.userTable = p.isSet(userTable);
    // value() is empty when the option was not given, which is how Options says that no platform
    // was asked for.
    o.platform = p.value(QStringLiteral("platform")).toLatin1();
    o.displayOption = p.isSet(QStringLiteral("display"));

    // The order decides: "--help --check --play 3" is Help with no complaint about the pair. With
    // none of these options the command stays Window.
    if (p.isSet(help)) {
        o.command = Command::Help;
    } else if (p.isSet(version)) {
        o.command = Command::Version;
    } else if (p.isSet(check) && p.isSet(play)) {
        o.bad = QStringLiteral("--check and --play cannot be asked for together");
    } else if (p.isSet(check)) {
        o.command = Command::Check;
    } else if (p.isSet(play)) {
        o.command = Command::Play;
        const auto slot = Number(p.value(play), 1, table::TabellaSuoni::SlotCount);
        // What the user typed is filled in last, so a "%1" inside it is not taken for a
        // placeholder.
        if (!slot)
            o.bad = QStringLiteral("--play takes a slot from 1 to %1, not '%2'")
                        .arg(table::TabellaSuoni::SlotCount)
                        .arg(p.value(play));
        else
            o.slot = *slot;
    }
    // Keeps the first complaint. After "--check --play 3 --format=tsv" the command is still
    // Window, and the test below would replace the real reason with "--format goes with --check".
    if (!o.bad.isEmpty()) return o;

    if (p.isSet(format)) {
        const QString f = p.value(format);
        // The command is tested before the value, so "--play 3 --format=xml" is told that the
        // option is out of place, not that xml is unknown. The names are compared with case: "TSV"
        // is refused.
        if (o.command != Command::Check)
            o.bad = QStringLiteral("--format goes with --check");
        else if (f == QLatin1String("text"))
            o.format = Format::Text;
        else if (f == QLatin1String("tsv"))
            o.format = Format::Tsv;
        else if (f == QLatin1String("json"))
            o.format = Format::Json;
        else
            o.bad = QStringLiteral("--format is text, tsv or json, not '%1'").arg(f);
    }
    // A complaint about --format is not overwritten by one about --repeat.
    if (p.isSet(repeat) && o.bad.isEmpty()) {
        // Read before the command is looked at, but used only under Play. 0 and anything above
        // 1'000'000 give no value, so o.repeat keeps its default of 1 and `bad` is set.
        const auto k = Number(p.value(repeat), 1, 1'000'000);
        if (o.command != Command::Play)
            o.bad = QStringLiteral("--repeat goes with --play");
        else if (!k)
            o.bad = QStringLiteral("--repeat takes a count of 1 or more, not '%1'").arg(p.value(repeat));
        else
            o.repeat = *k;
    }
    return o;
}

}  // namespace app
