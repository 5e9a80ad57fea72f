// How long the file dialog's file list takes to refill on a large directory,
// beside `find DIR -maxdepth 1 -iname '*.wav' | sort` on the same directory.
//
//   filedialog_bench [--files N] [--matching M] [--rounds R] [--dir BASE] [--tsv]
//
// Rounds interleave the cases (find, open, pattern change, ...) so that cache
// and frequency drift hit all of them alike; medians are reported.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/Median.h"
#include "filedialog/FrmOpen.h"
#include "filedialog/SelectFile.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/OptionArray.h"
#include "platform/toolkit/Shell.h"
#include "platform/toolkit/TextBox.h"

// TimeFind hands this to posix_spawn, so find and sort run under this process's environment,
// including the locale that decides how sort compares names.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers the dialog code without showing anything, so an unattended run can't stall on a message
// box. YesNo always declines, and End has to exit the process because it is declared never to
// return.
struct NullShell final : platform::Shell {
    void MsgBox(const QString&) override {}
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override { std::exit(0); }
};

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// Matches are spread evenly by index rather than bunched at the start. With the defaults step is
// 100000 / 1000 = 100, so files 0, 100, 200 and so on are waves, and 1, 101, 201 are .mid. The
// inner max keeps matching = 0 from dividing by zero, the outer one keeps step at 1 or more for
// the modulo.
void MakeTree(const fs::path& dir, int files, int matching)
{
    fs::create_directories(dir);
    // Every 100th file is a .wav (some in capitals, which "*.wav" must show),
    // as many .mid again for the pattern change, the rest other files.
    const int step = std::max(1, files / std::max(1, matching));
    char name[64];
    int wav = 0;
    for (int i = 0; i < files; ++i) {
        if (i % step == 0 && wav < matching) {
            std::snprintf(name, sizeof name, wav % 10 == 0 ? "TRACK %d.WAV" : "track %d.wav", i);
            ++wav;
        } else if (i % step == 1) {
            std::snprintf(name, sizeof name, "tune %d.mid", i);
        } else {
            std::snprintf(name, sizeof name, "data %d.dat", i);
        }
        // The files stay empty, since only their names are listed. One that can't be created is
        // skipped here and shows up as a lower row count at the end.
        const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
}

// The time covers starting the shell as well as the whole pipeline: sort can finish only once find
// has closed its end of the pipe. Returns -1 when the shell can't be spawned.
double TimeFind(const fs::path& dir)
{
    const std::string cmd = "find '" + dir.string() + "' -maxdepth 1 -iname '*.wav' | sort >/dev/null";
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return MsSince(start);
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 100000;
    int matching = 1000;
    int rounds = 9;
    bool tsv = false;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing i. With none left it yields an empty
        // string, which atoi reads as 0.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--files") files = std::atoi(next().c_str());
        else if (a == "--matching") matching = std::atoi(next().c_str());
        else if (a == "--rounds") rounds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--dir") base = next();
        else if (a == "--tsv") tsv = true;
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--matching M] [--rounds R] [--dir BASE] [--tsv]\n", argv[0]);
            return 2;
        }
    }
    // Must precede QApplication, whose constructor picks the platform plugin. A platform already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // mkdtemp replaces the X's in place, so root may be taken from tmpl only after the call.
    std::string tmpl = (base / "sounds-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    const fs::path big = root / "big";
    fs::create_directories(root / "start");
    MakeTree(big, files, matching);
    fs::current_path(root / "start");  // the lists start here, a small directory

    // The settings window as the dialog sees it.
    QWidget window;
    auto* fileName = new platform::TextBox(&window);
    auto* wave = new platform::OptionButton("Wave", &window);
    auto* sequencer = new platform::OptionButton("Sequencer", &window);
    platform::OptionArray options(*wave, *sequencer, &window);
    options.SetValue(0, true);
    // With the defaults this file exists: index 500 is a multiple of step 100 and the sixth match
    // (wav = 5), so it gets the lower-case name. Other --files or --matching values can leave it
    // out, and then no row is selected and the exit status is 1.
    fileName->SetText(QString::fromStdString((big / "track 500.wav").string()));
    NullShell shell;
    const filedialog::SettingsView view{window, *fileName, options};

    std::vector<double> tFind, tOpen, tPattern, tPath;
    int rows = -1;
    bool selected = false;
    QString shownPath;
    for (int r = 0; r < rounds + 1; ++r) {  // round 0 warms the caches and is dropped
        const double f = TimeFind(big);

        auto start = Clock::now();
        // Returns with the dialog still open, so the time covers building and filling it but not
        // the painting, which waits for processEvents below.
        filedialog::FileButton_Click(view, shell);
        const double open = MsSince(start);
        QPointer<filedialog::FrmOpen> d;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* fd = qobject_cast<filedialog::FrmOpen*>(w); fd && fd->isVisible()) d = fd;
        if (!d) {
            std::fprintf(stderr, "the dialog did not open\n");
            return 1;
        }
        // Read before the pattern and path are changed below, so these describe the list as the
        // dialog opened it. The last round's values are the ones reported.
        rows = d->File1().ListCount();
        selected = d->File1().ListIndex() >= 0;
        shownPath = d->File1().Path();
        QCoreApplication::processEvents();  // let it paint once, as a person would see it

        // Untimed: it moves the list off "*.wav" so that the timed call is a real change of
        // pattern. The path is moved to the small directory below for the same reason.
        d->File1().SetPattern("*.mid");
        start = Clock::now();
        d->File1().SetPattern("*.wav");
        const double pattern = MsSince(start);

        d->File1().SetPath(QString::fromStdString((root / "start").string()));
        start = Clock::now();
        d->File1().SetPath(QString::fromStdString(big.string()));
        const double path = MsSince(start);

        d->close();
        // No event loop is running between rounds, so deferred deletions are delivered by hand.
        // Otherwise old dialogs could pile up and the search for a visible one would have more to
        // go through.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.setEnabled(true);
        // Skips only the recording, so the warm-up round has closed its dialog like the others.
        if (r == 0) continue;
        tFind.push_back(f);
        tOpen.push_back(open);
        tPattern.push_back(pattern);
        tPath.push_back(path);
    }

    const double find = bench::Median(tFind);
    struct Row {
        const char* name;
        double ms;
    };
    const std::vector<Row> table{{"find | sort (baseline)", find},
                                 {"open dialog on the directory", bench::Median(tOpen)},
                                 {"pattern change *.mid -> *.wav", bench::Median(tPattern)},
                                 {"file list path set", bench::Median(tPath)}};
    if (tsv) {
        // bench  case  median_ms  baseline_ms  ratio  files  matching  rounds
        const char* keys[] = {"find_sort", "open_dialog", "pattern_change", "path_set"};
        // keys is matched to table by index, so both must keep the same order. The first row is
        // the baseline itself, with a ratio of 1.
        for (size_t i = 0; i < table.size(); ++i)
            std::printf("filedialog\t%s\t%.3f\t%.3f\t%.3f\t%d\t%d\t%d\n", keys[i], table[i].ms, find,
                        table[i].ms / find, files, matching, rounds);
    } else {
        std::printf("File list refill: %d files, %d matching \"*.wav\", %d rounds (medians)\n", files,
                    matching, rounds);
        std::printf("  %-32s %10s %8s\n", "case", "ms", "x find");
        for (const Row& row : table) std::printf("  %-32s %10.2f %8.2f\n", row.name, row.ms, row.ms / find);
        std::printf("  listed %d rows at %s, stored file %s\n", rows, shownPath.toLocal8Bit().constData(),
                    selected ? "selected" : "NOT selected");
    }
    // Leaves the tree before deleting it, as the working directory is inside it. The error code
    // keeps a failed clean-up from throwing or changing the exit status.
    std::error_code ec;
    fs::current_path(base, ec);
    fs::remove_all(root, ec);
    // Also checks the listing: by default 100 of the 1000 waves have capital names, so a
    // case-sensitive pattern would give 900 rows and a status of 1.
    return rows == matching && selected ? 0 : 1;
}
