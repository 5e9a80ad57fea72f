/*
 * Exercises the command-line parser, the three output formats and the status number of the slot
 * check, and the slot table opened read-only. The parser and format tests stay in memory: literal
 * arguments or verdicts go in, and the options or text that come back are compared field by field.
 * The read-only tests build a real SQLite file in a temporary directory, load it through the
 * table, and compare the file's bytes or the directory's names with what was noted before the
 * load. Those notes must be taken after the set-up has closed the file, or the set-up's own
 * changes would count against the load.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "platform/mci/Playability.h"
#include "tests/support/FakeShell.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/SqliteFixture.h"
#include "tests/support/TempDir.h"
#include "table/TabellaSuoni.h"

namespace {

using app::Command;
using app::Format;
using platform::Playability;

// Runs the parser on an argv built from `args`. The pointers lead into this function's own copy of
// the strings, which ends on return, so the options can be used afterwards only as far as they
// hold their own text.
app::Options Parse(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken: an insert moves the strings, and
    // pointers collected earlier would dangle.
    args.insert(args.begin(), "sounds-setting");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// One command line and what must come of it. The defaults are what the parser must report for
// options not given: slot 0, one repeat, text format, no file. In a row with `bad` set only the
// complaint counts; its `command` is not compared.
struct ParseCase {
    std::vector<std::string> args;
    Command command;
    const char* bad;  // part of the complaint; nullptr: understood
    int slot = 0, repeat = 1;
    Format format = Format::Text;
    const char* file = nullptr;
};

// Besides plain use, the rows pin down the order of rules: the values of -style and -display are
// not taken for FILE, after "--" even "--check" is a file name, and --help wins over --check,
// while --check with --play is refused.
TEST(CommandLine, EachCommandItsOptionsAndTheirMistakes)
{
    const ParseCase cases[] = {
        {{}, Command::Window, nullptr},
        {{"dir/suoni.MDB"}, Command::Window, nullptr, 0, 1, Format::Text, "dir/suoni.MDB"},
        {{"-style", "fusion", "-display", ":3", "dir/suoni.MDB"},
         Command::Window,
         nullptr,
         0,
         1,
         Format::Text,
         "dir/suoni.MDB"},
        {{"--", "--check"}, Command::Window, nullptr, 0, 1, Format::Text, "--check"},
        {{"--check"}, Command::Check, nullptr},
        {{"--check", "--format=json", "t/suoni.MDB"}, Command::Check, nullptr, 0, 1, Format::Json, "t/suoni.MDB"},
        {{"--check", "--format", "tsv"}, Command::Check, nullptr, 0, 1, Format::Tsv},
        {{"--play", "20", "--repeat", "3"}, Command::Play, nullptr, 20, 3},
        {{"--play=1"}, Command::Play, nullptr, 1, 1},
        {{"--help", "--check"}, Command::Help, nullptr},
        {{"--frobnicate"}, Command::Window, "'--frobnicate'"},
        {{"-style"}, Command::Window, "-style"},
        {{"a/suoni.MDB", "b/suoni.MDB"}, Command::Window, "more than one FILE"},
        {{"--check", "--play", "2"}, Command::Window, "together"},
        {{"--play", "0"}, Command::Play, "1 to 20"},
        {{"--play", "21"}, Command::Play, "1 to 20"},
        {{"--play", "2x"}, Command::Play, "1 to 20"},
        {{"--play"}, Command::Window, "play"},
        {{"--play", "2", "--repeat", "0"}, Command::Play, "1 or more"},
        {{"--play", "2", "--repeat", "-1"}, Command::Play, "1 or more"},
        {{"--repeat", "2"}, Command::Window, "--repeat goes with --play"},
        {{"--format=json"}, Command::Window, "--format goes with --check"},
        {{"--check", "--format=xml"}, Command::Check, "'xml'"},
        {{"--play", "2", "--format=json"}, Command::Play, "--format goes with --check"},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("sounds-setting" + shown);
        const app::Options o = Parse(c.args);
        if (c.bad) {
            // Only a part of the complaint is looked for, so its wording may change around the
            // quoted piece.
            EXPECT_TRUE(o.bad.contains(QString::fromUtf8(c.bad))) << o.bad.toStdString();
            continue;
        }
        EXPECT_EQ(o.bad, QString());
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.slot, c.slot);
        EXPECT_EQ(o.repeat, c.repeat);
        EXPECT_EQ(o.format, c.format);
        // Compared both ways: a file that was expected but not seen fails, and so does one
        // reported where none was given.
        EXPECT_EQ(o.file.has_value(), c.file != nullptr);
        if (c.file) {
            EXPECT_EQ(o.fileBytes, QByteArray(c.file));
        }
    }
}

TEST(CommandLine, TheFilesOwnBytesComeBackWhateverTheirEncoding)
{
    // The byte E9 followed by "/" is no valid UTF-8 sequence, so a round trip through decoded text
    // would lose it. The hex escape ends at the slash, which is not a hex digit.
    const std::string latin1 = "caf\xe9/suoni.MDB";  // not UTF-8
    const app::Options o = Parse({"--check", latin1});
    ASSERT_EQ(o.bad, QString());
    EXPECT_EQ(o.fileBytes, QByteArray::fromStdString(latin1));
}

TEST(CommandLine, DisplayAndPlatformAreSeenBeforeTheApplicationStarts)
{
    const app::Options o = Parse({"-display", ":7", "-platform=xcb"});
    EXPECT_TRUE(o.displayOption);
    EXPECT_EQ(o.platform, "xcb");
    EXPECT_FALSE(Parse({}).displayOption);
}

// Rows that strain the formats: a tab and a newline in a description, a space at the start of a
// path, a backslash with quotes, and type 2, which is neither of the table's two type codes yet
// counts as MIDI. The tests pick rows by position, slot n at index n - 1, so a new row belongs at
// the end.
std::vector<app::SlotVerdict> Awkward()
{
    return {
        {1, Playability::Plays, 0, QStringLiteral("/s/bell.wav"), QStringLiteral("Bell")},
        {2, Playability::Missing, 1, QStringLiteral("/s/gone.mid"), QStringLiteral("tab\there\nand a line")},
        {3, Playability::SpaceAtEnds, 0, QStringLiteral(" /s/bell.wav"), QStringLiteral("back\\slash \"q\"")},
        {4, Playability::NotOfKind, 2, QStringLiteral("/s/bell.wav"), QStringLiteral("Two")},
        {5, Playability::Unknown, 0, QStringLiteral("/hung/x.wav"), QStringLiteral("Hung")},
        {6, Playability::NoFile, 0, QStringLiteral(" "), QStringLiteral("Sounds 6")},
    };
}

TEST(CheckFormats, JsonGivesEveryFieldBackExactly)
{
    const auto rows = Awkward();
    // Parsed back instead of compared as text, so key order and spacing stay free while each value
    // must survive its escaping.
    const QJsonDocument doc = QJsonDocument::fromJson(app::FormatVerdicts(rows, Format::Json));
    ASSERT_TRUE(doc.isArray());
    const QJsonArray all = doc.array();
    ASSERT_EQ(all.size(), static_cast<qsizetype>(rows.size()));
    // In the order of the rows. Missing, SpaceAtEnds and NotOfKind share one status; only the
    // verdict text tells them apart.
    const char* statuses[] = {"plays", "silent", "silent", "silent", "not-known", "no-file"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject o = all.at(static_cast<qsizetype>(i)).toObject();
        const auto kind = platform::KindOfType(rows[i].type);
        EXPECT_EQ(o.value("slot").toInt(), rows[i].slot);
        EXPECT_EQ(o.value("verdict").toString(), platform::PlayabilityVerdict(rows[i].result, kind));
        EXPECT_EQ(o.value("status").toString(), QString::fromLatin1(statuses[i]));
        EXPECT_EQ(o.value("type").toInt(), rows[i].type);
        EXPECT_EQ(o.value("kind").toString(), kind == platform::AudioFileKind::Wave ? "wav" : "mid");
        EXPECT_EQ(o.value("path").toString(), rows[i].path);
        EXPECT_EQ(o.value("description").toString(), rows[i].description);
    }
}

TEST(CheckFormats, TsvAndTextKeepOneLineASlotAndTheirFields)
{
    const auto rows = Awkward();
    const QStringList tsv = QString::fromUtf8(app::FormatVerdicts(rows, Format::Tsv)).split('\n');
    // Six rows that each end in a newline split into seven pieces, the last one empty.
    ASSERT_EQ(tsv.size(), static_cast<qsizetype>(rows.size()) + 1);  // and the last newline
    EXPECT_EQ(tsv.last(), QString());
    EXPECT_EQ(tsv.at(1), "2\tWill be silent: no such file\tsilent\t1\tmid\t/s/gone.mid\ttab\\there\\nand a line");
    // Everything from the sixth field on, so path and description together. The backslash is
    // doubled, but quotes stay bare here, unlike in the text format below.
    EXPECT_EQ(tsv.at(2).section('\t', 5), " /s/bell.wav\tback\\\\slash \"q\"");
    EXPECT_EQ(tsv.at(3).section('\t', 1, 4), "Will be silent: not a MIDI file\tsilent\t2\tmid");
    // Six tabs make seven fields; a tab left raw in a description would make a seventh tab and
    // shift the columns for a reader.
    for (const QString& line : tsv.mid(0, tsv.size() - 1)) EXPECT_EQ(line.count('\t'), 6) << line.toStdString();

    const QStringList text = QString::fromUtf8(app::FormatVerdicts(rows, Format::Text)).split('\n');
    ASSERT_EQ(text.size(), static_cast<qsizetype>(rows.size()) + 1);
    // The verdict and type columns line up; the path is quoted so that a
    // space at its start shows.
    const qsizetype typeColumn = text.at(0).indexOf("Wave");
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        SCOPED_TRACE(text.at(i).toStdString());
        const auto kind = platform::KindOfType(rows[static_cast<std::size_t>(i)].type);
        // The slot number is padded to two places, so slot 1 begins with a space and slots 10 to
        // 20 still line up.
        EXPECT_TRUE(text.at(i).startsWith(QStringLiteral("%1  %2")
                                              .arg(rows[std::size_t(i)].slot, 2)
                                              .arg(platform::PlayabilityVerdict(rows[std::size_t(i)].result, kind))));
        // The column is measured on the first row. Cutting the others there and anchoring the
        // pattern at the cut makes a type word that is off by even one place fail.
        EXPECT_TRUE(text.at(i).mid(typeColumn).contains(QRegularExpression("^(Wave|Sequencer) ")));
    }
    EXPECT_TRUE(text.at(2).contains("\" /s/bell.wav\"  back\\slash \\\"q\\\""));
    EXPECT_TRUE(text.at(1).endsWith("tab\\there\\nand a line"));
    EXPECT_TRUE(text.at(3).contains("Sequencer (type 2)"));
}

// One slot that will not sound, or whose answer is not known, is enough for status 1, whatever the
// others say.
TEST(CheckStatus, OnlyFilesThatPlayOrNoFileAtAllAreAllRight)
{
    const struct {
        std::vector<Playability> results;
        int status;
    } cases[] = {
        {{Playability::Plays, Playability::NoFile}, 0},
        {{Playability::NoFile}, 0},
        {{Playability::Plays, Playability::Unknown}, 1},
        {{Playability::Plays, Playability::Missing}, 1},
        {{Playability::Unreadable, Playability::NoFile}, 1},
        {{Playability::NotOfKind}, 1},
        {{Playability::SpaceAtEnds}, 1},
    };
    for (const auto& c : cases) {
        std::vector<app::SlotVerdict> rows;
        // The slot number comes from the size before the row is added, so the rows count from 1.
        for (const Playability r : c.results) rows.push_back({static_cast<int>(rows.size()) + 1, r, 0, "x", "d"});
        EXPECT_EQ(app::CheckStatus(rows), c.status) << rows.size() << " rows, the last " << int(c.results.back());
    }
}

// Names only, not subdirectories' contents. The set sorts them, since a directory is iterated in
// no fixed order; a journal or log file left behind shows up as an extra name.
std::set<std::string> Listing(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The table as --check and --play open it: the load reads it as the window
// does, a save through it fails, and in either journal mode the file and its
// directory are as they were.
TEST(ReadOnlyTable, ReadsAsTheWindowDoesAndNeverWritesOrLeavesAFile)
{
    for (const char* journal : {"DELETE", "WAL"}) {
        SCOPED_TRACE(journal);
        testsupport::TempDir dir;
        const auto file = dir / "suoni.MDB";
        testsupport::MakeSuoni(file, testsupport::Records(3));
        // WAL mode is stored in the file itself and outlasts this connection, so it has to be set
        // before the bytes are noted.
        testsupport::ExecSql(file, std::string("PRAGMA journal_mode=") + journal);
        const std::string before = testsupport::ReadBytes(file);
        const auto names = Listing(dir.path());

        testsupport::FakeShell shell;
        table::TabellaSuoni t(shell, QString::fromStdString(file.string()), table::TabellaSuoni::Access::ReadOnly);
        t.LoadSuoni();
        EXPECT_EQ(t.LoadFailure(), QString());
        EXPECT_TRUE(shell.messages.isEmpty());
        EXPECT_EQ(t.DescrSuoni[2], "D2");
        // The file holds three records, so slot 4 has none and keeps its default, while slot 2
        // shows the stored text.
        EXPECT_EQ(t.DescrSuoni[4], "Sounds 4");
        // Gives the slot a value the file does not hold, so that a write that got through would
        // change the bytes compared below.
        t.DescrSuoni[1] = QStringLiteral("changed");
        t.SaveSuoni();
        // Several steps of the save may fail, but they are gathered into a single message box.
        EXPECT_EQ(shell.messages, QStringList{"error LoadSuoni"});

        EXPECT_EQ(testsupport::ReadBytes(file), before);
        EXPECT_EQ(Listing(dir.path()), names);
    }
}

// A WAL log that its writer left with records in it (a writer that was
// killed, or one that stays open): the read-only load reads those records,
// and the file, the log and the directory stay as they were. The last
// connection out would otherwise copy the log into the file and remove it.
TEST(ReadOnlyTable, ALogLeftBesideTheFileIsReadAndLeftAsItIs)
{
    testsupport::TempDir dir;
    const auto file = dir / "suoni.MDB";
    testsupport::MakeSuoni(file, testsupport::Records(2));
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &writer), SQLITE_OK);
        // With automatic checkpoints off, the update stays in the log and the main file keeps the
        // old description.
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "UPDATE suoni SET DescrSuono='in the log' WHERE rowid=2",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closing the last connection would normally copy the log into the file and delete it;
        // this setting keeps it for the load to find.
        sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
    }
    const auto log = dir / "suoni.MDB-wal";
    // Without a log that has content the rest would pass and prove nothing, so the test stops
    // here.
    ASSERT_GT(std::filesystem::file_size(log), 0u);
    const std::string fileBefore = testsupport::ReadBytes(file);
    const std::string logBefore = testsupport::ReadBytes(log);
    const auto names = Listing(dir.path());

    testsupport::FakeShell shell;
    table::TabellaSuoni t(shell, QString::fromStdString(file.string()), table::TabellaSuoni::Access::ReadOnly);
    t.LoadSuoni();
    EXPECT_EQ(t.LoadFailure(), QString());
    // This text is in the log alone, so seeing it shows that the log was read and not just the
    // main file.
    EXPECT_EQ(t.DescrSuoni[2], "in the log");

    EXPECT_EQ(testsupport::ReadBytes(file), fileBefore) << "the log was copied into the table";
    EXPECT_EQ(Listing(dir.path()), names);
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(testsupport::ReadBytes(log), logBefore);
}

// The reason kept by the load must be that of the first step that failed, not of the steps that
// fail in its wake: without a file, the recordset and the records cannot be had either.
TEST(ReadOnlyTable, TheLoadTellsItsFirstFailure)
{
    testsupport::TempDir dir;
    testsupport::FakeShell shell;
    const struct {
        const char* what;
        std::string sql;  // empty: no file at all
        const char* says;
    } cases[] = {
        {"no file", "", "could not find file"},
        {"no table", "CREATE TABLE other (x)", "suoni"},
        {"no field", "CREATE TABLE suoni (DescrSuono TEXT, FileSuono TEXT); INSERT INTO suoni VALUES ('a', 'b')",
         "TipoSuono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a file of its own, named after the case, so none meets what another one
        // created.
        const auto file = dir / (std::string(c.what) + ".MDB");
        if (!c.sql.empty()) testsupport::ExecSql(file, c.sql);
        table::TabellaSuoni t(shell, QString::fromStdString(file.string()), table::TabellaSuoni::Access::ReadOnly);
        t.LoadSuoni();
        EXPECT_TRUE(t.LoadFailure().contains(QString::fromLatin1(c.says), Qt::CaseInsensitive))
            << t.LoadFailure().toStdString();
        // A load must not create the file it failed to find, which SQLite does by default on
        // opening; the other two files must still be there.
        EXPECT_EQ(std::filesystem::exists(file), !c.sql.empty());
    }
}

}  // namespace
