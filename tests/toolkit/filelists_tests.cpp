// The drive, directory and file lists on real temporary directory trees.
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "platform/toolkit/DirList.h"
#include "platform/toolkit/DriveList.h"
#include "platform/base/Error.h"
#include "platform/toolkit/FileList.h"
#include "platform/toolkit/FsNames.h"
#include "platform/toolkit/Volumes.h"
#include "platform/paths/DiskNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/ListRows.h"
#include "tests/support/NamedFiles.h"

namespace fs = std::filesystem;

using platform::Error;

namespace {

using testsupport::Q;
using testsupport::Rows;
using testsupport::SubdirRows;
using testsupport::Touch;

// Runs f and hands back the number of the platform::Error it throws, or 0 when it returns
// normally, so a refusal can be compared as a plain value. An exception of another type is not
// caught here and fails the test that called it.
int ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

// List returns a copy of the public vector as it stands at that moment. Tests edit the vector
// after building a list to stand for mounting and unmounting, so the object is declared before the
// list that reads it and outlives it.
class FakeVolumes : public platform::VolumeSource {
public:
    std::vector<platform::Volume> List() const override { return volumes; }
    std::vector<platform::Volume> volumes;
};

}  // namespace

TEST(FileList, ListsMatchingRegularFilesSortedAsAPersonExpects)
{
    testsupport::TempDir t;
    // Matching ignores case, so B.WAV and c.Wav belong to "*.wav". "wav" and "notwav" have no dot
    // and must stay out of it, and the leading dot makes .hidden.wav a hidden file.
    for (const char* n : {"track10.wav", "track2.wav", "B.WAV", "a.wav", "c.Wav", "x.mid", "wav",
                          "notwav", ".hidden.wav"})
        Touch(t / n);
    // Three entries whose names match but which must not be listed: a directory, a link to nothing
    // and a link to a directory. Only link.wav, which leads to a regular file, counts as a file.
    fs::create_directory(t / "dir.wav");
    fs::create_symlink(t / "a.wav", t / "link.wav");
    fs::create_symlink(t / "missing.wav", t / "dangling.wav");
    fs::create_symlink(t / "dir.wav", t / "dirlink.wav");

    platform::FileList list;
    list.SetPath(Q(t.path()));
    list.SetPattern("*.wav");
    // The order ignores case, so "B.WAV" falls between "a.wav" and "c.Wav", and compares digits as
    // numbers, so 2 comes before 10.
    EXPECT_EQ(Rows(list),
              (QStringList{"a.wav", "B.WAV", "c.Wav", "link.wav", "track2.wav", "track10.wav"}));
    EXPECT_EQ(list.ListIndex(), -1);

    // Patterns separated by ";" are alternatives: the six wav rows plus x.mid make 7. "*.*" then
    // adds "wav" and "notwav" for 9.
    list.SetPattern("*.MID;*.wav");
    EXPECT_EQ(list.ListCount(), 7);
    list.SetPattern("*.*");  // every file, dotted or not, hidden ones still left out
    EXPECT_EQ(list.ListCount(), 9);
    // "*" takes "rack" and "?" takes the "a". track10.wav fails because the character before its
    // dot is 0, not 2.
    list.SetPattern("t*2.w?v");
    EXPECT_EQ(Rows(list), QStringList{"track2.wav"});
}

TEST(FileList, NamesThatAreNotTextShowOnOneReadableLine)
{
    testsupport::TempDir t;
    Touch(t / "caf\xe9.wav");  // Windows-1252, not UTF-8
    Touch(t / "two\nlines.wav");
    Touch(t / "caf\xc3\xa9.wav");  // UTF-8
    platform::FileList list;
    list.SetPath(Q(t.path()));
    list.SetPattern("*.wav");
    // The two café rows are different files with the same text, so a row's text alone does not say
    // which bytes are on disk. Turning such a text back into a file is the work of DiskPath,
    // tested further down.
    const QString bad = QString(QChar::ReplacementCharacter);
    // Both spellings of the name show alike; a newline still cannot be shown.
    EXPECT_EQ(Rows(list), (QStringList{QString::fromUtf8("caf\xc3\xa9.wav"), QString::fromUtf8("caf\xc3\xa9.wav"),
                                       "two" + bad + "lines.wav"}));
}

TEST(FileList, PathSetsRefillOrAreRefusedWithoutChange)
{
    testsupport::TempDir t;
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    Touch(t / "a" / "one.wav");
    Touch(t / "b" / "two.wav");
    Touch(t / "plain");
    // The working directory has to be set before the list is built, because the list takes its
    // starting path from it at construction.
    t.ChdirHere();

    platform::FileList list;  // starts at the working directory
    EXPECT_EQ(list.Path(), Q(fs::current_path()));
    list.SetPattern("*.wav");
    list.SetPath("a/");  // relative to the working directory, trailing "/" dropped
    EXPECT_EQ(list.Path(), Q(fs::current_path() / "a"));
    EXPECT_EQ(Rows(list), QStringList{"one.wav"});

    QSignalSpy clicks(&list, &platform::FileList::Click);
    // Selecting a row from code raises Click just as a user's click would. The count of 1 is the
    // baseline for the later check that a refill raises nothing.
    list.SetListIndex(0);
    EXPECT_EQ(clicks.count(), 1);

    // A missing directory and a plain file give the same number, while an empty text is an illegal
    // argument rather than a path that was not found.
    for (const auto& [text, number] : std::vector<std::pair<QString, int>>{
             {Q(t / "gone"), platform::errnum::PathNotFound},
             {Q(t / "plain"), platform::errnum::PathNotFound},
             {"", platform::errnum::IllegalFunctionCall}}) {
        // The init-capture gives the structured binding an ordinary name, since before C++20 a
        // lambda may not capture a structured binding directly.
        EXPECT_EQ(ErrorOf([&, &path = text] { list.SetPath(path); }), number) << text.toStdString();
        // A refused path must leave both the path and the rows as they were, so the new directory
        // has to be checked before the old state is given up.
        EXPECT_EQ(list.Path(), Q(fs::current_path() / "a"));
        EXPECT_EQ(Rows(list), QStringList{"one.wav"});
    }

    list.SetPath(Q(t / "b"));  // a refill selects nothing and raises nothing
    EXPECT_EQ(Rows(list), QStringList{"two.wav"});
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(clicks.count(), 1);
    // Dropping a trailing "/" must spare the root, whose whole text is that one character.
    list.SetPath("/");
    EXPECT_EQ(list.Path(), "/");
}

TEST(DirList, ShowsSubdirectoriesAndRaisesChangeOnlyWhenThePathChanges)
{
    testsupport::TempDir t;
    for (const char* d : {"Music", "docs", "Alpha", ".cache", "disk10", "disk9"})
        fs::create_directories(t / "top" / d);
    Touch(t / "top" / "file.wav");
    fs::create_directory_symlink(t / "top" / "docs", t / "top" / "linked");
    t.ChdirHere();

    platform::DirList list;
    EXPECT_EQ(list.Path(), Q(fs::current_path()));
    // The spy is attached after construction, so the counts below cover only the path sets made by
    // this test.
    QSignalSpy changes(&list, &platform::DirList::Change);

    list.SetPath(Q(t / "top"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(list.Path(), Q(t / "top"));
    // The hidden .cache and the plain file are left out, and a link to a directory is shown like a
    // directory. Sorting follows the file list: case is ignored and disk9 precedes disk10.
    EXPECT_EQ(SubdirRows(list), (QStringList{"Alpha", "disk9", "disk10", "docs", "linked", "Music"}));

    // Paths are compared after the trailing "/" is dropped, so another spelling of the open
    // directory raises no Change.
    list.SetPath(Q(t / "top") + "/");  // the same directory
    EXPECT_EQ(changes.count(), 1);

    for (const auto& [text, number] : std::vector<std::pair<QString, int>>{
             {Q(t / "top" / "none"), platform::errnum::PathNotFound},
             {Q(t / "top" / "file.wav"), platform::errnum::PathNotFound},
             {"", platform::errnum::IllegalFunctionCall}}) {
        EXPECT_EQ(ErrorOf([&, &path = text] { list.SetPath(path); }), number) << text.toStdString();
        EXPECT_EQ(list.Path(), Q(t / "top"));
    }
    EXPECT_EQ(changes.count(), 1);

    // A user's double click or Enter on a row opens it and raises Change.
    QTreeWidgetItem* music = list.currentItem()->child(5);
    // The open directory is the current item and its subdirectories are its children. Music sorts
    // last of the six, hence child 5; the check stops the test before some other row is activated.
    ASSERT_EQ(music->text(0), "Music");
    // Emitting the tree's own signal takes the same route as a double click or Enter without
    // needing real input events.
    emit list.itemActivated(music, 0);
    EXPECT_EQ(list.Path(), Q(t / "top" / "Music"));
    EXPECT_EQ(changes.count(), 2);
}

TEST(DirList, ADriveTextOpensThatVolumesCurrentDirectory)
{
    testsupport::TempDir t;
    fs::create_directories(t / "work" / "sub");
    fs::create_directories(t / "stick" / "music");
    fs::create_directories(t / "other" / "deep");
    t.ChdirHere();
    fs::current_path(t / "work");
    const QString work = Q(t / "work");
    const QString stick = Q(t / "stick");
    const QString other = Q(t / "other");
    FakeVolumes volumes;
    // The three directories pose as mount points although they all lie on one real file system.
    // Each of them also lies under "/", so the volume with the longest matching path has to win.
    volumes.volumes = {{"/", {}}, {work, {}}, {stick, {}}, {other, {}}};

    platform::DirList list(volumes);
    list.SetPath(stick);  // never visited, the working directory is elsewhere: its root
    EXPECT_EQ(list.Path(), stick);
    // Leaves music as the directory last visited on stick, which the bare volume text must bring
    // back further down.
    list.SetPath(stick + "/music");
    list.SetPath(work);  // the working directory lies on it
    EXPECT_EQ(list.Path(), work);
    // From here the last visit to work is sub, while the process's working directory is still work
    // itself. The final SetPath(work) must prefer the visit, giving work/sub.
    list.SetPath(work + "/sub");
    list.SetPath(stick);  // the last directory visited on it
    EXPECT_EQ(list.Path(), stick + "/music");
    list.SetPath(work);
    EXPECT_EQ(list.Path(), work + "/sub");

    // Only the volume entry goes away; the directory is still on disk and would open as an
    // ordinary path. The refusal therefore rests on the list having known this text as a volume.
    volumes.volumes.pop_back();  // unmounted while the list is open
    EXPECT_EQ(ErrorOf([&] { list.SetPath(other); }), platform::errnum::DeviceUnavailable);
    EXPECT_EQ(list.Path(), work + "/sub");
}

TEST(DriveList, ListsTheVolumesAndStartsOnTheWorkingDirectorysOne)
{
    testsupport::TempDir t;
    fs::create_directories(t / "vol" / "inside");
    t.ChdirHere();
    fs::current_path(t / "vol" / "inside");
    FakeVolumes volumes;
    // The working directory vol/inside lies under both entries, and the drive list must start on
    // the deeper one. The label appears in the row's text only, in brackets after two spaces;
    // Drive() gives the bare path.
    volumes.volumes = {{"/", {}}, {Q(t / "vol"), "STICK"}};
    platform::DriveList drives(volumes);
    EXPECT_EQ(drives.count(), 2);
    EXPECT_EQ(drives.Drive(), Q(t / "vol"));
    EXPECT_EQ(drives.itemText(1), Q(t / "vol") + "  [STICK]");

    QSignalSpy changes(&drives, &platform::DriveList::Change);
    drives.SetDrive("/");
    EXPECT_EQ(changes.count(), 1);
    // Choosing the drive that is already chosen is accepted but raises no second Change.
    drives.SetDrive("/");
    EXPECT_EQ(changes.count(), 1);
    // A text that is not among the volumes is refused and the earlier choice stays.
    EXPECT_EQ(ErrorOf([&] { drives.SetDrive("/nowhere"); }), platform::errnum::DeviceUnavailable);
    EXPECT_EQ(drives.Drive(), "/");
}

TEST(DriveList, AChosenVolumeThatWentAwayStaysChosenUntilAnotherIsPicked)
{
    testsupport::TempDir t;
    t.ChdirHere();
    FakeVolumes volumes;
    // Neither stick nor other is created on disk: the drive list goes by what its VolumeSource
    // reports, not by whether the path exists.
    const QString stick = Q(t / "stick");
    volumes.volumes = {{"/", {}}, {stick, "STICK"}, {Q(t / "other"), {}}};
    platform::DriveList drives(volumes);
    drives.SetDrive(stick);
    QSignalSpy changes(&drives, &platform::DriveList::Change);

    // Index 1 is stick. The source now reports two volumes, and the row kept for the chosen one
    // brings the count back to 3.
    volumes.volumes.erase(volumes.volumes.begin() + 1);  // unplugged
    drives.Refresh();
    EXPECT_EQ(drives.Drive(), stick) << "no silent move to another volume";
    EXPECT_EQ(drives.currentText(), stick + "  [STICK]");
    EXPECT_EQ(drives.count(), 3);
    EXPECT_EQ(changes.count(), 0);
    drives.Refresh();
    EXPECT_EQ(drives.count(), 3) << "listed once, however often the list is read";

    // Rows are found by their data, the bare path, so a label in the text does not get in the way.
    // Had Refresh quietly moved the selection to row 0, this call would change nothing and raise
    // no Change.
    drives.setCurrentIndex(drives.findData("/"));  // as the user's choice
    EXPECT_EQ(changes.count(), 1) << "picking the first volume is a change";
    EXPECT_EQ(drives.Drive(), "/");
    // The gone volume's row goes at the next Refresh after another choice, not at the moment of
    // choosing.
    drives.Refresh();
    EXPECT_EQ(drives.count(), 2) << "once another is chosen the gone one is no longer offered";
    EXPECT_EQ(drives.findData(stick), -1);
}

TEST(Volumes, OnlyVolumesAPersonWouldPickRootFirst)
{
    // The fields before the lone "-" vary in number: /home has "shared:2" there and /boot/efi has
    // nothing. The file system type must therefore be found from the separator, not by a fixed
    // column. "\\040" is the octal escape for a space in a mount point. The /etc/hosts line mounts
    // a single file, seen from its fourth field being other than "/", and the last line must be
    // skipped without an error.
    const QByteArray mountinfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
        "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
        "41 32 0:38 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw\n"
        "30 1 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
        "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "31 28 0:45 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "32 31 0:46 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "33 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "34 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "35 28 8:17 / /media/ann/MY\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
        "36 28 8:33 / /run/media/bob/CARD rw - exfat /dev/sdc1 rw\n"
        "37 28 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "38 28 8:2 /etc/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
        "39 28 0:51 / /tmp rw - tmpfs tmpfs rw\n"
        "40 28 0:52 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
        "garbage line\n";
    QStringList paths;
    for (const platform::Volume& v : platform::VolumesFromMountInfo(mountinfo)) paths.append(v.path);
    // The root is put first although /home precedes it in the input, and the others follow by
    // path: /mnt/nas now comes before /run/media/bob/CARD. Being under /run does not rule a mount
    // out, as /run/media stays while /run/user goes.
    EXPECT_EQ(paths, (QStringList{"/", "/home", "/media/ann/MY STICK", "/mnt/nas", "/run/media/bob/CARD"}));

    // A container whose root is an overlay still has its root.
    paths.clear();
    for (const platform::Volume& v :
         platform::VolumesFromMountInfo("1 0 0:40 / / rw - overlay overlay rw\n"))
        paths.append(v.path);
    // An overlay was dropped from the long list above, so the root must be exempt from the rule on
    // file system types.
    EXPECT_EQ(paths, QStringList{"/"});

    // A volume matches on whole path components and the longest match wins. "/home/ann/diskette"
    // begins with the letters of "/home/ann/disk" but goes on with "e" or other letters instead of
    // "/", so it belongs to /home.
    const std::vector<platform::Volume> vols = {{"/", {}}, {"/home", {}}, {"/home/ann/disk", {}}};
    EXPECT_EQ(platform::VolumeOf(vols, "/home/ann/disk/x"), "/home/ann/disk");
    EXPECT_EQ(platform::VolumeOf(vols, "/home/ann/diskette"), "/home");
    EXPECT_EQ(platform::VolumeOf(vols, "/usr"), "/");
}

TEST(Volumes, ADevicesLabelShowsBesideItsPath)
{
    testsupport::TempDir t;
    fs::create_directories(t / "by-label");
    // Named and pointing as udev writes them: unsafe bytes as \xNN, relative links.
    fs::create_symlink("/dev/sdb1", t / "by-label" / "MY\\x20STICK");
    // A relative link is resolved from the directory that holds it: by-label/../dev/sdc1 is
    // dev/sdc1 under the temporary directory, the device named in the third mount line. Nothing is
    // created there, so the label must be found without the device existing.
    fs::create_symlink("../dev/sdc1", t / "by-label" / "CARD");
    const platform::DeviceLabels labels = platform::LabelsFromDir(Q(t / "by-label"));
    const QByteArray mountinfo =
        "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "35 28 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n"
        "36 28 8:33 / /mnt/card rw - exfat " +
        QFile::encodeName(Q(t / "dev" / "sdc1")) +
        " rw\n"
        "37 28 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n";
    std::vector<std::pair<QString, QString>> seen;
    for (const platform::Volume& v : platform::VolumesFromMountInfo(mountinfo, labels))
        seen.emplace_back(v.path, v.label);
    // Labels are joined to mounts by device path, and a mount without a match keeps an empty
    // label. "\\x20" in the link's name has been decoded to a space.
    EXPECT_EQ(seen, (std::vector<std::pair<QString, QString>>{
                        {"/", ""}, {"/mnt/card", "CARD"}, {"/mnt/nas", ""}, {"/mnt/usb", "MY STICK"}}));
    // A label directory that is absent gives no labels rather than an error.
    EXPECT_TRUE(platform::LabelsFromDir(Q(t / "no-such-dir")).empty());

    FakeVolumes volumes;
    volumes.volumes = {{"/", {}}, {"/mnt/usb", "MY STICK"}};
    platform::DriveList drives(volumes);
    EXPECT_EQ(drives.itemText(1), "/mnt/usb  [MY STICK]");
    drives.setCurrentIndex(1);
    EXPECT_EQ(drives.Drive(), "/mnt/usb") << "the drive text stays the path";
}

TEST(Volumes, TheSystemsMountsAreItsVolumesWithoutLabels)
{
    // Reads the mounts of the machine running the test, so it compares the two calls with each
    // other instead of with fixed paths. It relies on nothing being mounted or unmounted between
    // them.
    std::vector<QString> listed, mounted;
    for (const platform::Volume& v : platform::SystemVolumes().List()) listed.push_back(v.path);
    for (const platform::Volume& v : platform::SystemVolumes().Mounts()) {
        mounted.push_back(v.path);
        EXPECT_TRUE(v.label.isEmpty()) << v.path.toStdString();
    }
    EXPECT_EQ(mounted, listed);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was read.
    ASSERT_FALSE(mounted.empty());
    EXPECT_EQ(mounted.front(), "/");
}

TEST(FsNames, ErrnoGivesTheNumberTheDialogReads)
{
    using namespace platform::errnum;
    // ENOENT and ENOTDIR share one number, in line with the lists above, where a missing path and
    // a plain file are refused alike. A device that is gone is kept apart from one that is there
    // but not ready.
    for (const auto& [e, number] : std::vector<std::pair<int, int>>{
             {ENODEV, DeviceUnavailable}, {ENXIO, DeviceUnavailable}, {ESTALE, DeviceUnavailable},
             {EIO, DiskNotReady}, {ENOMEDIUM, DiskNotReady}, {ENOENT, PathNotFound},
             {ENOTDIR, PathNotFound}, {EINVAL, IllegalFunctionCall}, {EACCES, PermissionDenied},
             {EMFILE, PathFileAccess}})
        EXPECT_EQ(platform::ErrorNumberForErrno(e), number) << "errno " << e;
}

// ---------------------------------------------------------------- names that are not UTF-8

namespace {

using platform::paths::Cp1252Bytes;
using platform::paths::DiskPath;
using platform::paths::ShownName;
using platform::paths::ShownPath;

// Windows-1252 for 0x80 to 0x9F, written out; the five bytes it leaves
// undefined stand for the C1 controls of the same number.
constexpr char16_t kHigh1252[] = u"€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ";
// 32 characters plus the terminator. The tests index the table with the byte minus 0x80, so a
// character lost or added would shift all those after it.
static_assert(std::size(kHigh1252) == 33);

using testsupport::ReadBytes;
using testsupport::WriteNamed;

// Shows names as spaced hex bytes in failure messages, since they may not be valid UTF-8 and could
// not be read there as text.
std::string Hex(const QByteArray& b) { return b.toHex(' ').toStdString(); }

}  // namespace

TEST(DiskNames, EveryByteReadsAsOneCharacterAndBack)
{
    std::set<char16_t> seen;
    // Byte 0 and "/" cannot occur in a file name, which leaves 254 of the 256 values.
    for (int b = 1; b < 256; ++b) {
        if (b == '/') continue;
        // The byte comes last in the name, so one above 0x7F is an unfinished or stray UTF-8
        // sequence and forces the 8-bit reading.
        const QByteArray name = QByteArray("n") + static_cast<char>(b);
        const QString shown = ShownName(name);
        ASSERT_EQ(shown.size(), 2) << "byte " << b;
        // For example 0x92 takes entry 18, the right single quote, while 0xE9 is outside the
        // table's range and reads as U+00E9. Control bytes such as a newline come through
        // unchanged here; it is the file list that replaces them in its rows.
        const char16_t expected = b >= 0x80 && b < 0xA0 ? kHigh1252[b - 0x80] : static_cast<char16_t>(b);
        EXPECT_EQ(shown[1].unicode(), expected) << "byte " << b;
        seen.insert(shown[1].unicode());
        // A name with a byte above 0x7F has a second spelling: exactly its bytes.
        EXPECT_EQ(Cp1252Bytes(shown), b >= 0x80 ? std::optional(name) : std::nullopt) << "byte " << b;
    }
    EXPECT_EQ(seen.size(), 254u) << "two bytes read as the same character";

    struct Case {
        const char* what;
        QByteArray bytes;
        QString shown;
    };
    // A name is read as UTF-8 only if all of it is valid; one bad sequence sends the whole name to
    // the 8-bit reading. The surrogate and the overlong slash must count as bad, since decoding
    // them loosely would lose the bytes or put a "/" into a name.
    for (const Case& c : std::vector<Case>{
             {"valid UTF-8 whose 8-bit reading would be cafÃ©", "caf\xc3\xa9.wav", QStringLiteral("café.wav")},
             {"the UTF-8 euro sign", "\xe2\x82\xac.wav", QStringLiteral("€.wav")},
             {"a byte order mark is part of the name", "\xef\xbb\xbfx.wav", QStringLiteral("\uFEFFx.wav")},
             {"so are two", "\xef\xbb\xbf\xef\xbb\xbfx.wav", QStringLiteral("\uFEFF\uFEFFx.wav")},
             {"a broken sequence", "\xc3(.wav", QStringLiteral("Ã(.wav")},
             {"an encoded surrogate", "\xed\xa0\x80.wav", QStringLiteral("í\u00A0€.wav")},
             {"an overlong slash", "\xc0\xaf.wav", QStringLiteral("À¯.wav")},
         }) {
        SCOPED_TRACE(c.what);
        const QString shown = ShownName(c.bytes);
        EXPECT_EQ(shown, c.shown);
        // The shown text must lead back to the bytes on disk through one of its two spellings, or
        // the listed file could not be opened.
        EXPECT_TRUE(shown.toUtf8() == c.bytes || Cp1252Bytes(shown) == c.bytes) << Hex(c.bytes);
    }

    // Paths are read component by component.
    EXPECT_EQ(ShownPath("/d\xe9/caf\xc3\xa9.wav"), QStringLiteral("/dé/café.wav"));
    // Each component picks its own reading, so an 8-bit file name does not spoil the UTF-8
    // directory above it. Empty components are kept, as "a//" shows.
    EXPECT_EQ(ShownPath("/d\xc3\xa9/caf\xe9.wav"), QStringLiteral("/dé/café.wav"));
    EXPECT_EQ(ShownPath("a//\xef\xbb\xbf/"), QStringLiteral("a//\uFEFF/"));
    EXPECT_EQ(ShownPath("\xef\xbb\xbf/\xe9"), QStringLiteral("\uFEFF/é"));

    // Texts with no 8-bit spelling.
    for (const QString& text : {QStringLiteral("plain.wav"), QStringLiteral("日本.wav"), QStringLiteral("\u0080.wav"), QStringLiteral("caf\u00e9\u0100")})
        EXPECT_EQ(Cp1252Bytes(text), std::nullopt) << text.toStdString();
}

TEST(DiskNames, ListedNamesOpenTheFileTheyWereReadFrom)
{
    testsupport::TempDir t;
    const QString root = Q(t.path());
    struct Case {
        const char* what;
        std::string dir, file;  // bytes on disk
        QString shownDir, shownFile;
    };
    std::vector<Case> cases{
        {"8-bit name", "", "caf\xe9.wav", "", QStringLiteral("café.wav")},
        {"all five undefined bytes", "", "u\x81\x8d\x8f\x90\x9d.wav", "", QStringLiteral("u\u0081\u008D\u008F\u0090\u009D.wav")},
        {"valid UTF-8 that reads as 8-bit text too", "utf8", "caf\xc3\xa9.wav", "utf8", QStringLiteral("café.wav")},
        {"8-bit directory, UTF-8 name", "d\xe9", "caf\xc3\xa9.wav", QStringLiteral("dé"), QStringLiteral("café.wav")},
        {"UTF-8 directory, 8-bit name", "\xc3\xa9t\xc3\xa9", "caf\xe9.wav", QStringLiteral("été"), QStringLiteral("café.wav")},
        {"8-bit directory, 8-bit name", "\x80\x9f", "\x92.wav", QStringLiteral("€Ÿ"), QStringLiteral("’.wav")},
    };
    // Adds 32 cases, one for each byte the table covers. Byte 0x80, for example, is written as
    // "b\x80.wav" and must be listed as "b€.wav".
    for (int b = 0x80; b < 0xA0; ++b)
        cases.push_back({"one byte of 0x80 to 0x9F", "high", std::string("b") + static_cast<char>(b) + ".wav", "high",
                         "b" + QString(QChar(kHigh1252[b - 0x80])) + ".wav"});
    // All the files are written before any is looked up, so each lookup has to succeed with the
    // other cases' names around it.
    for (const Case& c : cases) {
        if (!c.dir.empty()) fs::create_directories(t / c.dir);
        WriteNamed(t.path(), c.dir.empty() ? c.file : c.dir + "/" + c.file);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + Hex(QByteArray::fromStdString(c.dir + "/" + c.file)));
        const QString dir = c.shownDir.isEmpty() ? root : root + "/" + c.shownDir;
        // The directory list shows the directory's row and opens it.
        platform::DirList dirs;
        dirs.SetPath(root);
        if (!c.shownDir.isEmpty()) {
            QTreeWidgetItem* row = nullptr;
            for (int i = 0; i < dirs.currentItem()->childCount(); ++i)
                if (dirs.currentItem()->child(i)->text(0) == c.shownDir) row = dirs.currentItem()->child(i);
            // Without the row there is nothing to activate, so the test stops and prints the rows
            // that were there.
            ASSERT_NE(row, nullptr) << "rows: " << SubdirRows(dirs).join('|').toStdString();
            emit dirs.itemActivated(row, 0);
            EXPECT_EQ(dirs.Path(), dir);
        }
        // The file list opens that text, shows the name, and its row leads back
        // to the very file.
        platform::FileList files;
        EXPECT_EQ(ErrorOf([&] { files.SetPath(dir); }), 0);
        files.SetPattern("*.wav");
        const int i = static_cast<int>(Rows(files).indexOf(c.shownFile));
        ASSERT_GE(i, 0) << "rows: " << Rows(files).join('|').toStdString();
        const QString chosen = files.Path() + "/" + files.List(i);
        // The files written by WriteNamed hold their own relative byte path, so the content tells
        // which file was really opened, even where two names show alike.
        EXPECT_EQ(ReadBytes(DiskPath(chosen)), c.dir.empty() ? c.file : c.dir + "/" + c.file);
    }
}

TEST(DiskNames, BothSpellingsOfADirectoryAndAWorkingDirectoryNotInUtf8)
{
    testsupport::TempDir t;
    const QString root = Q(t.path());
    fs::create_directories(t / "both\xe9");
    fs::create_directories(t / "both\xc3\xa9");
    // The directory text fits two directories, and UTF-8 is tried first. deep.wav is missing from
    // that one, so the search must go back and try the 8-bit directory; twice.wav is in both and
    // the UTF-8 one wins.
    WriteNamed(t.path(), "both\xe9/deep.wav");       // only below the 8-bit spelling
    WriteNamed(t.path(), "both\xe9/twice.wav");
    WriteNamed(t.path(), "both\xc3\xa9/twice.wav");  // UTF-8 is tried first
    EXPECT_EQ(ReadBytes(DiskPath(root + QStringLiteral("/bothé/deep.wav"))), "both\xe9/deep.wav");
    EXPECT_EQ(ReadBytes(DiskPath(root + QStringLiteral("/bothé/twice.wav"))), "both\xc3\xa9/twice.wav");
    // Nothing exists: the UTF-8 bytes, so opening fails as it would have.
    EXPECT_EQ(DiskPath(root + QStringLiteral("/bothé/none.wav")), (root + QStringLiteral("/bothé/none.wav")).toUtf8());
    // Deep in 8-bit directories, each in one spelling only.
    std::string deep = "deep";
    // Each of the 200 levels has two possible spellings. Trying every combination of whole paths
    // would mean 2 to the power 200 attempts, so wrong spellings have to be ruled out level by
    // level.
    for (int i = 0; i < 200; ++i) deep += "/\xe9";
    fs::create_directories(t / deep);
    WriteNamed(t.path(), deep + "/f\xe9.wav");
    EXPECT_EQ(ReadBytes(DiskPath(root + QStringLiteral("/deep") + QStringLiteral("/é").repeated(200) +
                                 QStringLiteral("/fé.wav"))),
              deep + "/f\xe9.wav");
    // A stored text far longer than any path (from a hostile table).
    const QString endless = QStringLiteral("a/").repeated(500000) + QStringLiteral("é");
    // About a million characters that name no file must still come back promptly as their plain
    // UTF-8 bytes, without failing on the length.
    EXPECT_EQ(DiskPath(endless), endless.toUtf8());

    // A working directory whose name is not UTF-8 is where the lists start.
    fs::create_directories(t / "w\xe9" / "sub");
    Touch(t / "w\xe9" / "x.wav");
    t.ChdirHere();
    // Both lists below are built after this, as they read the working directory when constructed.
    fs::current_path(t / "w\xe9");
    const QString work = root + QStringLiteral("/wé");
    platform::FileList files;
    files.SetPattern("*.wav");
    EXPECT_EQ(files.Path(), work);
    EXPECT_EQ(Rows(files), QStringList{"x.wav"});
    platform::DirList dirs;
    EXPECT_EQ(dirs.Path(), work);
    EXPECT_EQ(SubdirRows(dirs), QStringList{"sub"});
    dirs.SetPath("sub");  // relative to it
    EXPECT_EQ(dirs.Path(), work + "/sub");
}

TEST(DiskNames, AVolumeMountedAtANameNotInUtf8IsListedChosenAndOpened)
{
    testsupport::TempDir t;
    fs::create_directories(t / "vol\xe9" / "in");
    WriteNamed(t.path(), "vol\xe9/in/caf\xe9.wav");
    const std::string point = t.path().string() + "/vol\xe9";  // the kernel writes such bytes raw
    const QString vol = Q(t.path()) + QStringLiteral("/volé");
    QStringList paths;
    for (const platform::Volume& v : platform::VolumesFromMountInfo(
             QByteArray::fromStdString("50 28 8:2 / " + point + " rw - ext4 /dev/sda2 rw\n")))
        paths.append(v.path);
    // The input holds no line for the root, yet "/" is listed first, so the parser supplies it.
    // The raw 0xE9 byte in the mount point is shown as é, like any other name.
    EXPECT_EQ(paths, (QStringList{"/", vol}));

    // The working directory lies on it: the drive list starts there, and the
    // drive's text takes the directory list to it.
    t.ChdirHere();
    fs::current_path(t / "vol\xe9" / "in");
    FakeVolumes volumes;
    volumes.volumes = {{"/", {}}, {vol, {}}};
    platform::DriveList drives(volumes);
    EXPECT_EQ(drives.Drive(), vol);
    platform::DirList dirs(volumes);
    // Moves the list off the volume first, so that the drive's text has to bring it back. It lands
    // in "in", where the list started, and not at the volume's root.
    dirs.SetPath("/");
    dirs.SetPath(drives.Drive());
    EXPECT_EQ(dirs.Path(), vol + "/in");
    platform::FileList files;
    files.SetPath(dirs.Path());
    files.SetPattern("*.wav");
    EXPECT_EQ(Rows(files), QStringList{QStringLiteral("café.wav")});
}

TEST(DiskNames, ASpellingOfAnotherKindDoesNotHideTheOne)
{
    testsupport::TempDir t;
    const QString root = Q(t.path());
    // In each of the three directories the UTF-8 spelling, which is tried first, is the wrong kind
    // of thing, and the usable entry has the 8-bit spelling. Taking the first spelling that merely
    // exists would fail in all of them.
    fs::create_directories(t / "link");
    fs::create_symlink(t / "nowhere.wav", t / "link" / "caf\xc3\xa9.wav");  // dangling
    WriteNamed(t.path(), "link/caf\xe9.wav");
    fs::create_directories(t / "file" / "x\xe9");
    WriteNamed(t.path(), "file/x\xc3\xa9");  // a plain file where the directory is wanted
    WriteNamed(t.path(), "file/x\xe9/in.wav");
    fs::create_directories(t / "dir" / "caf\xc3\xa9.wav");  // a directory where the file is wanted
    WriteNamed(t.path(), "dir/caf\xe9.wav");

    struct Case {
        const char* what;
        QString text;
        platform::paths::Wanted wanted;
        std::string bytes;
    };
    using W = platform::paths::Wanted;
    // The kind wanted applies to the last component; one on the way has to be a directory whatever
    // is wanted, which rules out the plain file at file/xé. A dangling link counts as absent even
    // when any kind will do.
    for (const Case& c : std::vector<Case>{
             {"a dangling link", QStringLiteral("/link/café.wav"), W::File, "link/caf\xe9.wav"},
             {"the same, for any kind", QStringLiteral("/link/café.wav"), W::Any, "link/caf\xe9.wav"},
             {"a file on the way", QStringLiteral("/file/xé/in.wav"), W::File, "file/x\xe9/in.wav"},
             {"a directory", QStringLiteral("/dir/café.wav"), W::File, "dir/caf\xe9.wav"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadBytes(DiskPath(root + c.text, c.wanted)), c.bytes);
    }

    // The file list's only row is played from, and the directory list opens
    // the directory that is there.
    platform::FileList files;
    files.SetPath(root + "/link");
    files.SetPattern("*.wav");
    // Two entries share this text, but the dangling link is not listed, so one row remains. The
    // check guards List(0) below.
    ASSERT_EQ(Rows(files), QStringList{QStringLiteral("café.wav")});
    EXPECT_EQ(ReadBytes(DiskPath(files.Path() + "/" + files.List(0), W::File)), "link/caf\xe9.wav");
    platform::DirList dirs;
    dirs.SetPath(root + QStringLiteral("/file/xé"));
    // Both spellings show the same path, so this alone does not prove which was opened. The in.wav
    // row below does, as only the 8-bit directory holds that file.
    EXPECT_EQ(dirs.Path(), root + QStringLiteral("/file/xé"));
    files.SetPath(dirs.Path());
    EXPECT_EQ(Rows(files), QStringList{"in.wav"});
}
