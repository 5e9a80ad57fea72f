// The load of a 20-record table of the older tools (Jet) beside the load of
// a table of ours holding the same records, both through the slot table's
// LoadSuoni, interleaved A B A B.
//
//   jet_bench --jet FILE [--runs N] [--tsv]
#include <QString>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Median.h"
#include "platform/dao/Database.h"
#include "platform/toolkit/Shell.h"
#include "table/SuoniSchema.h"
#include "table/TabellaSuoni.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct FailingShell final : platform::Shell {
    void MsgBox(const QString& text) override
    {
        std::fprintf(stderr, "jet_bench: the slot table reported \"%s\"\n", qPrintable(text));
        std::exit(1);
    }
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override { std::exit(0); }
};

double LoadMs(const fs::path& file)
{
    FailingShell shell;
    table::TabellaSuoni tab(shell, QString::fromStdString(file.string()));
    const auto start = Clock::now();
    tab.LoadSuoni();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string jet;
    int runs = 200;
    bool tsv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--jet" && i + 1 < argc)
            jet = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--tsv")
            tsv = true;
        else {
            std::fprintf(stderr, "usage: %s --jet FILE [--runs N] [--tsv]\n", argv[0]);
            return 2;
        }
    }
    if (jet.empty() || runs < 1) {
        std::fprintf(stderr, "usage: %s --jet FILE [--runs N] [--tsv]\n", argv[0]);
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "jet-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    fs::create_directories(dir / "jet");
    fs::create_directories(dir / "ours");
    fs::copy_file(jet, dir / "jet" / "suoni.MDB");
    // The same records, copied by the conversion itself.
    platform::dao::CopyJetTable(QString::fromStdString((dir / "jet" / "suoni.MDB").string()), QStringLiteral("suoni"),
                                QString::fromLatin1(table::kSuoniSchema),
                                QString::fromStdString((dir / "ours" / "suoni.MDB").string()));
    std::vector<double> a, b;
    LoadMs(dir / "jet" / "suoni.MDB");  // warm the page cache for both
    LoadMs(dir / "ours" / "suoni.MDB");
    for (int i = 0; i < runs; ++i) {
        a.push_back(LoadMs(dir / "jet" / "suoni.MDB"));
        b.push_back(LoadMs(dir / "ours" / "suoni.MDB"));
    }
    fs::remove_all(dir);
    const double ma = bench::Median(a), mb = bench::Median(b);
    if (tsv)  // bench  case  program_ms  baseline_ms  ratio  runs
        std::printf("jet\tload_20\t%.4f\t%.4f\t%.3f\t%d\n", ma, mb, ma / mb, runs);
    else
        std::printf("load of 20 slots: Jet %8.3f ms   ours %8.3f ms   ratio %5.2f  (%d runs)\n", ma, mb, ma / mb, runs);
    return 0;
}
