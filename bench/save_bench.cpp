// Loading and saving the 20 slots through the slot table, beside the same
// reads and writes done with the sqlite3 library directly.
//
//   save_bench [--runs N] [--dir BASE] [--tsv]     timed, interleaved A B A B
//   save_bench --prepare DIR                       DIR/program.MDB, DIR/direct.MDB
//   save_bench --once load|save program|direct|checked DIR   one operation, for strace
//   save_bench --loads N program|direct|checked DIR          N loads, for callgrind
//
// Both sides work on their own file of the same shape (20 records), in the
// same directory, with SQLite's default journal, so each commit costs the
// same fsyncs a user's save would. The direct side does what keeps a shared
// file safe, as the program does: the engine's quick check of the file in
// each session, the write lock taken before the first write, and a look at
// the path's device and inode before the commit.
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/Median.h"
#include "platform/dao/Database.h"
#include "platform/toolkit/Shell.h"
#include "table/SuoniSchema.h"
#include "table/TabellaSuoni.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using table::TabellaSuoni;

constexpr int kSlots = TabellaSuoni::SlotCount;

// A failure must not pass for a fast run: any message ends the bench.
struct FailingShell final : platform::Shell {
    void MsgBox(const QString& text) override
    {
        std::fprintf(stderr, "save_bench: the slot table reported \"%s\"\n", qPrintable(text));
        std::exit(1);
    }
    bool YesNo(const QString&) override { return false; }
    void Beep() override {}
    [[noreturn]] void End() override { std::exit(1); }
};

[[noreturn]] void Die(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "save_bench: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no handle");
    std::exit(1);
}


// The values of one save; `flip` alternates them so every save really changes
// the file.
struct Slots {
    std::array<QString, kSlots + 1> descr;
    std::array<QString, kSlots + 1> file;
    std::array<std::int16_t, kSlots + 1> tipo{};
};

Slots MakeSlots(bool flip)
{
    Slots s;
    for (int k = 1; k <= kSlots; ++k) {
        s.descr[k] = QStringLiteral("%1 sound %2").arg(flip ? QStringLiteral("Kitchen") : QStringLiteral("Hall")).arg(k);
        s.file[k] = QStringLiteral("/home/user/sounds/%1/slot %2.%3")
                        .arg(flip ? QStringLiteral("b") : QStringLiteral("a"))
                        .arg(k)
                        .arg(k % 2 ? QStringLiteral("wav") : QStringLiteral("mid"));
        s.tipo[k] = static_cast<std::int16_t>((k + (flip ? 1 : 0)) % 2);
    }
    return s;
}

// A file of 20 records, as the program leaves it after its first save.
void Prepare(const fs::path& file)
{
    fs::remove(file);
    platform::dao::CreateDatabase(QString::fromStdString(file.string()), QString::fromLatin1(table::kSuoniSchema));
    FailingShell shell;
    TabellaSuoni t(shell, QString::fromStdString(file.string()));
    t.LoadSuoni();
    const Slots s = MakeSlots(false);
    t.DescrSuoni = s.descr;
    t.FileSuoni = s.file;
    t.TipoSuoni = s.tipo;
    t.SaveSuoni();
}

// ---- the program's side

void ProgramLoad(const fs::path& file, Slots& out)
{
    FailingShell shell;
    TabellaSuoni t(shell, QString::fromStdString(file.string()));
    t.LoadSuoni();
    out.descr = t.DescrSuoni;
    out.file = t.FileSuoni;
    out.tipo = t.TipoSuoni;
}

void ProgramSave(const fs::path& file, const Slots& in)
{
    FailingShell shell;
    TabellaSuoni t(shell, QString::fromStdString(file.string()));
    t.DescrSuoni = in.descr;
    t.FileSuoni = in.file;
    t.TipoSuoni = in.tipo;
    t.SaveSuoni();
}

// ---- the direct side: the least a program must do with the library

sqlite3* Open(const fs::path& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die(db, "open");
    return db;
}

void QuickCheck(sqlite3* db)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr) != SQLITE_OK) Die(db, "prepare");
    if (sqlite3_step(s) != SQLITE_ROW || std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok") != 0)
        Die(db, "quick_check");
    sqlite3_finalize(s);
}

// The same copies into the slot arrays that the program makes, from the
// three fields at `first` of the row.
void CopyRow(sqlite3_stmt* s, int first, Slots& out, int k)
{
    out.descr[k] = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, first)),
                                     sqlite3_column_bytes(s, first));
    out.file[k] = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, first + 1)),
                                    sqlite3_column_bytes(s, first + 1));
    out.tipo[k] = static_cast<std::int16_t>(sqlite3_column_int(s, first + 2));
}

void DirectLoad(const fs::path& file, Slots& out)
{
    sqlite3* db = Open(file);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, "begin");
    QuickCheck(db);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT DescrSuono, FileSuono, TipoSuono FROM suoni ORDER BY rowid", -1, &s,
                           nullptr) != SQLITE_OK)
        Die(db, "prepare");
    int k = 1;
    while (sqlite3_step(s) == SQLITE_ROW && k <= kSlots) {
        CopyRow(s, 0, out, k++);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (k != kSlots + 1) Die(nullptr, "the direct load did not read 20 rows");
}

// The direct load with every check the program makes of a file that comes
// from outside: a regular file, a database by its header, the engine's
// defensive settings and cell checks, the same file once open, the rowid
// read under its three names, and each field's storage class. What is left
// between this and the program is the program's own layering.
void DirectLoadChecked(const fs::path& file, Slots& out)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Die(nullptr, "stat");
    {
        static constexpr char kMagic[] = "SQLite format 3";  // with its NUL
        char header[20] = {};
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) Die(nullptr, "open");
        const ssize_t got = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
            Die(nullptr, "not a database");
    }
    sqlite3* db = Open(file);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_busy_timeout(db, 2000);
    if (sqlite3_exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, "pragma");
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, "begin");
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        Die(nullptr, "the file was replaced");
    QuickCheck(db);
    unsigned version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) Die(db, "version");
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rowid, _rowid_, oid, DescrSuono, FileSuono, TipoSuono FROM suoni ORDER BY rowid",
                           -1, &s, nullptr) != SQLITE_OK)
        Die(db, "prepare");
    int k = 1;
    while (sqlite3_step(s) == SQLITE_ROW && k <= kSlots) {
        for (int c = 0; c < 3; ++c)
            if (sqlite3_column_type(s, c) != SQLITE_INTEGER || sqlite3_column_int64(s, c) != sqlite3_column_int64(s, 0))
                Die(nullptr, "a column named like the rowid");
        if (sqlite3_column_type(s, 3) != SQLITE_TEXT || sqlite3_column_type(s, 4) != SQLITE_TEXT ||
            sqlite3_column_type(s, 5) != SQLITE_INTEGER)
            Die(nullptr, "a field of another storage class");
        CopyRow(s, 3, out, k++);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (k != kSlots + 1) Die(nullptr, "the checked direct load did not read 20 rows");
}

void DirectSave(const fs::path& file, const Slots& in)
{
    struct stat opened {};
    if (::stat(file.c_str(), &opened) != 0) Die(nullptr, "stat");
    sqlite3* db = Open(file);
    sqlite3_busy_timeout(db, 2000);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, "begin");
    QuickCheck(db);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE suoni SET DescrSuono=?1, FileSuono=?2, TipoSuono=?3 WHERE rowid=?4", -1, &s,
                           nullptr) != SQLITE_OK)
        Die(db, "prepare");
    for (int k = 1; k <= kSlots; ++k) {
        const QByteArray d = in.descr[k].toUtf8();
        const QByteArray f = in.file[k].toUtf8();
        sqlite3_bind_text(s, 1, d.constData(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, f.constData(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, in.tipo[k]);
        sqlite3_bind_int(s, 4, k);
        if (sqlite3_step(s) != SQLITE_DONE) Die(db, "update");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
        Die(nullptr, "the file was replaced");
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, "commit");
    sqlite3_close(db);
}

template <class F>
double TimeMs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Same(const Slots& a, const Slots& b)
{
    for (int k = 1; k <= kSlots; ++k)
        if (a.descr[k] != b.descr[k] || a.file[k] != b.file[k] || a.tipo[k] != b.tipo[k]) return false;
    return true;
}

int Usage(const char* argv0)
{
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--dir BASE] [--tsv]\n"
                 "       %s --prepare DIR\n"
                 "       %s --once load|save program|direct|checked DIR\n"
                 "       %s --loads N program|direct|checked DIR\n",
                 argv0, argv0, argv0, argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 200;
    bool tsv = false;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--prepare" && i + 1 < argc) {
            const fs::path dir = argv[i + 1];
            Prepare(dir / "program.MDB");
            Prepare(dir / "direct.MDB");
            return 0;
        }
        if (a == "--once" && i + 3 < argc) {
            const std::string op = argv[i + 1], side = argv[i + 2];
            const fs::path file = fs::path(argv[i + 3]) / (side == "program" ? "program.MDB" : "direct.MDB");
            Slots s = MakeSlots(true);
            if (op == "load") side == "program" ? ProgramLoad(file, s) : side == "checked" ? DirectLoadChecked(file, s) : DirectLoad(file, s);
            else if (op == "save") side == "program" ? ProgramSave(file, s) : DirectSave(file, s);
            else return Usage(argv[0]);
            return 0;
        }
        if (a == "--loads" && i + 3 < argc) {
            const int n = std::max(1, std::atoi(argv[i + 1]));
            const std::string side = argv[i + 2];
            const fs::path file = fs::path(argv[i + 3]) / (side == "program" ? "program.MDB" : "direct.MDB");
            Slots s;
            for (int k = 0; k < n; ++k)
                side == "program" ? ProgramLoad(file, s) : side == "checked" ? DirectLoadChecked(file, s) : DirectLoad(file, s);
            return 0;
        }
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (a == "--tsv") tsv = true;
        else return Usage(argv[0]);
    }

    std::string tmpl = (base / "sounds-save-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const fs::path prog = dir / "program.MDB";
    const fs::path direct = dir / "direct.MDB";
    Prepare(prog);
    Prepare(direct);

    std::vector<double> loadA, loadB, loadC, saveA, saveB;
    Slots got, want, checked;
    bool agree = true;
    for (int r = 0; r < runs + 1; ++r) {  // run 0 warms the caches and is dropped
        const Slots s = MakeSlots(r % 2 == 1);
        // Each side goes first on every other run: whatever runs right after a
        // save's fsyncs starts with cold caches, and must not always be the same.
        const bool programFirst = r % 2 == 0;
        double sa = 0, sb = 0, la = 0, lb = 0;
        if (programFirst) {
            sa = TimeMs([&] { ProgramSave(prog, s); });
            sb = TimeMs([&] { DirectSave(direct, s); });
        } else {
            sb = TimeMs([&] { DirectSave(direct, s); });
            sa = TimeMs([&] { ProgramSave(prog, s); });
        }
        double lc = 0;
        if (programFirst) {
            la = TimeMs([&] { ProgramLoad(prog, got); });
            lb = TimeMs([&] { DirectLoad(direct, want); });
            lc = TimeMs([&] { DirectLoadChecked(direct, checked); });
        } else {
            lc = TimeMs([&] { DirectLoadChecked(direct, checked); });
            lb = TimeMs([&] { DirectLoad(direct, want); });
            la = TimeMs([&] { ProgramLoad(prog, got); });
        }
        // Every side must have done the same work.
        agree = agree && Same(got, s) && Same(want, s) && Same(checked, s);
        if (r == 0) continue;
        saveA.push_back(sa);
        saveB.push_back(sb);
        loadA.push_back(la);
        loadB.push_back(lb);
        loadC.push_back(lc);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!agree) {
        std::fprintf(stderr, "save_bench: a load did not give back what was saved\n");
        return 1;
    }

    struct Row {
        const char* key;
        const char* name;
        double a, b;
    };
    const Row rows[] = {{"load_20", "load of 20 slots", bench::Median(loadA), bench::Median(loadB)},
                        {"load_20_checked", "load, all checks", bench::Median(loadA), bench::Median(loadC)},
                        {"save_20", "save of 20 slots", bench::Median(saveA), bench::Median(saveB)}};
    for (const Row& row : rows) {
        if (tsv)  // bench  case  program_ms  baseline_ms  ratio  runs  dir
            std::printf("save\t%s\t%.4f\t%.4f\t%.3f\t%d\t%s\n", row.key, row.a, row.b, row.a / row.b, runs,
                        base.c_str());
        else
            std::printf("%-18s program %8.3f ms   sqlite3 directly %8.3f ms   ratio %5.2f  (%d runs, %s)\n",
                        row.name, row.a, row.b, row.a / row.b, runs, base.c_str());
    }
    return 0;
}
