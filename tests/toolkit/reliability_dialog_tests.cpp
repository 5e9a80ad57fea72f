// Hostile directory trees under the dialog's directory and file lists: no
// crash, no hang, and every row one line a person can read.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/toolkit/DirList.h"
#include "platform/base/Error.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/FsNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/ListRows.h"

namespace fs = std::filesystem;


namespace {

using testsupport::Q;
using testsupport::Rows;
using testsupport::SubdirRows;
using testsupport::Touch;

// One line of text: no control character, no broken surrogate pair.
bool Readable(const QString& row)
{
    for (qsizetype i = 0; i < row.size(); ++i) {
        const QChar c = row[i];
        if (c.category() == QChar::Other_Control) return false;
        if (c.isHighSurrogate() && !(i + 1 < row.size() && row[i + 1].isLowSurrogate())) return false;
        if (c.isLowSurrogate() && !(i > 0 && row[i - 1].isHighSurrogate())) return false;
    }
    return !row.isEmpty();
}

int ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

// Root reads every directory; without these two capabilities (on this thread
// only) the permission bits count for it as for anyone.
class WithoutDacOverride {
public:
    WithoutDacOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutDacOverride()
    {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

TEST(HostileTree, UnreadableDirectoriesAreRefusedWithoutChange)
{
    testsupport::TempDir t;
    fs::create_directories(t / "ok");
    Touch(t / "ok" / "a.wav");
    fs::create_directories(t / "closed" / "inner");
    Touch(t / "closed" / "b.wav");
    fs::create_directories(t / "enteronly");  // may be entered but not listed
    Touch(t / "enteronly" / "d.wav");
    fs::create_directories(t / "listonly");  // may be listed but not entered
    Touch(t / "listonly" / "c.wav");
    fs::permissions(t / "closed", fs::perms::none);
    fs::permissions(t / "enteronly", fs::perms::owner_exec);
    fs::permissions(t / "listonly", fs::perms::owner_read);

    platform::FileList files;
    platform::DirList dirs;
    files.SetPattern("*.wav");
    files.SetPath(Q(t / "ok"));
    dirs.SetPath(Q(t.path()));
    {
        WithoutDacOverride plain;
        if (::geteuid() == 0 && !plain.active()) GTEST_SKIP() << "root reads every directory";
        for (const char* name : {"closed", "enteronly"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(ErrorOf([&] { files.SetPath(Q(t / name)); }), 0);
            EXPECT_EQ(Rows(files), QStringList{"a.wav"});
            EXPECT_EQ(files.Path(), Q(t / "ok"));
            EXPECT_NE(ErrorOf([&] { dirs.SetPath(Q(t / name)); }), 0);
            EXPECT_EQ(dirs.Path(), Q(t.path()));
        }
        EXPECT_EQ(ErrorOf([&] { files.SetPath(Q(t / "closed" / "inner")); }), platform::errnum::PermissionDenied);
        // Names alone can be read there.
        files.SetPath(Q(t / "listonly"));
        EXPECT_EQ(Rows(files), QStringList{"c.wav"});
    }
    fs::permissions(t / "enteronly", fs::perms::owner_all);
    fs::permissions(t / "closed", fs::perms::owner_all);
    fs::permissions(t / "listonly", fs::perms::owner_all);
}

TEST(HostileTree, SymlinkLoopsNeitherHangNorShowAsFiles)
{
    testsupport::TempDir t;
    fs::create_directories(t / "a");
    Touch(t / "a" / "real.wav");
    fs::create_directory_symlink("..", t / "a" / "up");           // a cycle through the tree
    fs::create_symlink("self.wav", t / "a" / "self.wav");         // a link to itself
    fs::create_symlink("ping.wav", t / "a" / "pong.wav");         // two links to each other
    fs::create_symlink("pong.wav", t / "a" / "ping.wav");
    fs::create_symlink("selfdir", t / "a" / "selfdir");

    platform::FileList files;
    files.SetPattern("*.*");
    QElapsedTimer timer;
    timer.start();
    files.SetPath(Q(t / "a"));
    EXPECT_EQ(Rows(files), QStringList{"real.wav"});

    platform::DirList dirs;
    dirs.SetPath(Q(t / "a"));
    EXPECT_EQ(SubdirRows(dirs), QStringList{"up"});
    // Round and round the cycle: each step is a directory of its own name.
    QString deep = Q(t / "a");
    for (int i = 0; i < 30; ++i) deep += "/up/a";
    dirs.SetPath(deep);
    files.SetPath(deep);
    EXPECT_EQ(Rows(files), QStringList{"real.wav"});
    EXPECT_NE(ErrorOf([&] { dirs.SetPath(Q(t / "a" / "selfdir")); }), 0);
    EXPECT_NE(ErrorOf([&] { files.SetPath(Q(t / "a" / "selfdir")); }), 0);
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(HostileTree, StrangeNamesShowOnOneReadableLine)
{
    testsupport::TempDir t;
    const std::string names[] = {
        "two\nlines.wav",          "tab\there.wav",           "\xff\xfe.wav",       "caf\xe9.wav",
        "\xc3(.wav",               "\xed\xa0\x80 surrogate.wav", "bell\x07.wav",    "del\x7f.wav",
        "esc\x1b[31m.wav",         std::string(251, 'L') + ".wav",
        [] {
            std::string s;
            for (int i = 0; i < 83; ++i) s += "\xc3\xa9";  // 166 bytes of é
            return s + std::string(85, 'e') + ".wav";       // 255 bytes in all
        }(),
        " leading space.wav",      "trailing space.wav ",
    };
    for (const std::string& n : names) Touch(t / n);
    for (const char* d : {"dir\nwith newline", "dir\xff", "\x01"}) fs::create_directory(t / d);

    platform::FileList files;
    files.SetPath(Q(t.path()));
    files.SetPattern("*");
    const QStringList rows = Rows(files);
    EXPECT_EQ(rows.size(), static_cast<qsizetype>(std::size(names)));
    for (const QString& row : rows) EXPECT_TRUE(Readable(row)) << row.toStdString();
    EXPECT_TRUE(rows.contains(QString(251, 'L') + ".wav"));
    EXPECT_TRUE(rows.contains(" leading space.wav"));

    platform::DirList dirs;
    dirs.SetPath(Q(t.path()));
    const QStringList subdirs = SubdirRows(dirs);
    EXPECT_EQ(subdirs.size(), 3);
    for (const QString& row : subdirs) EXPECT_TRUE(Readable(row)) << row.toStdString();
    // A control character shows as U+FFFD, another name than the real one,
    // which therefore cannot be opened by its row: that is refused, and
    // nothing changes. A name that is not UTF-8 shows as its 8-bit text,
    // which opens it.
    for (const QString& row : subdirs) {
        const bool opens = row == QString::fromUtf8("dir\xc3\xbf");
        EXPECT_EQ(ErrorOf([&] { dirs.SetPath(Q(t.path()) + "/" + row); }) == 0, opens) << row.toStdString();
        EXPECT_EQ(dirs.Path(), opens ? Q(t.path()) + "/" + row : Q(t.path()));
        dirs.SetPath(Q(t.path()));
    }
}

TEST(HostileTree, PathsNearAndPastTheLengthLimit)
{
    testsupport::TempDir t;
    fs::path deep = t.path();
    const std::string part(250, 'd');
    while (deep.string().size() + part.size() + 1 < 4000) deep /= part;
    fs::create_directories(deep);
    Touch(deep / "deep.wav");

    platform::FileList files;
    files.SetPattern("*.wav");
    files.SetPath(Q(deep));
    EXPECT_EQ(Rows(files), QStringList{"deep.wav"});
    platform::DirList dirs;
    dirs.SetPath(Q(deep));
    EXPECT_EQ(dirs.Path(), Q(deep));

    const QString tooLong = Q(deep) + "/" + QString(250, 'x') + "/" + QString(250, 'y');
    EXPECT_NE(ErrorOf([&] { files.SetPath(tooLong); }), 0);
    EXPECT_NE(ErrorOf([&] { dirs.SetPath(tooLong); }), 0);
    EXPECT_EQ(ErrorOf([&] { files.SetPath(QString(70000, '/') + "tmp"); }), 0);
    EXPECT_EQ(files.Path(), "/tmp");
}

TEST(HostileTree, AHundredThousandEntriesFillInBoundedTime)
{
    testsupport::TempDir t;
    // Hard links to two files: a directory entry each, as the lists read
    // them, without a hundred thousand files to make and remove, which is
    // most of the test's time. Each file stays under ext4's 65,000 links;
    // where links cannot be made, files are.
    std::ofstream(t / "wave-entries").flush();
    std::ofstream(t / "text-entries").flush();
    for (int i = 0; i < 100000; ++i) {
        const std::string n = "s" + std::to_string(i) + (i % 2 ? ".wav" : ".txt");
        std::error_code linked;
        fs::create_hard_link(t / (i % 2 ? "wave-entries" : "text-entries"), t / n, linked);
        if (linked) std::ofstream(t / n).flush();
    }
    for (int i = 0; i < 2000; ++i) fs::create_directory(t / ("d" + std::to_string(i)));

    platform::FileList files;
    QElapsedTimer timer;
    timer.start();
    files.SetPath(Q(t.path()));
    files.SetPattern("*.wav");
    const qint64 fileMs = timer.restart();
    ASSERT_EQ(files.ListCount(), 50000);
    EXPECT_EQ(files.List(0), "s1.wav");
    EXPECT_EQ(files.List(1), "s3.wav");
    EXPECT_EQ(files.List(49999), "s99999.wav");

    platform::DirList dirs;
    timer.restart();
    dirs.SetPath(Q(t.path()));
    const qint64 dirMs = timer.elapsed();
    EXPECT_EQ(SubdirRows(dirs).size(), 2000);
    std::printf("[ tree     ] 100,000 files + 2,000 directories: file list %lld ms, directory list %lld ms\n",
                static_cast<long long>(fileMs), static_cast<long long>(dirMs));
    // How long they took is the bench's to judge (bench/filedialog_bench.cpp);
    // a list that never fills is stopped by the suite's own time-out.
}

}  // namespace
