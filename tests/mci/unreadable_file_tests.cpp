// Files that open and then fail to read, as on a failing disk or a network
// file system whose server went away: every read of the chosen file from a
// chosen offset on fails with EIO. This program defines read and pread
// ahead of the C library's, for itself, its helpers and the audio libraries.
#include "platform/mci/AudioFile.h"
#include "platform/mci/AudioWaveStream.h"
#include "platform/mci/Playability.h"
#include "platform/mci/SdlMultimediaControl.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HangGuard.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<ino_t> failingInode{0};
std::atomic<dev_t> failingDevice{0};
std::atomic<off_t> failingFrom{0};

// How much of a read of `size` bytes at `at` succeeds; -1 for none.
ssize_t Readable(int fd, off_t at, std::size_t size)
{
    if (failingInode.load() == 0) return static_cast<ssize_t>(size);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != failingInode.load() || st.st_dev != failingDevice.load())
        return static_cast<ssize_t>(size);
    const off_t from = failingFrom.load();
    if (at >= from) return -1;
    return static_cast<ssize_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(from - at)));
}

ssize_t Read(int fd, void* into, std::size_t size, off_t at, bool positioned)
{
    const off_t where = positioned ? at : static_cast<off_t>(::syscall(SYS_lseek, fd, 0, SEEK_CUR));
    const ssize_t n = where < 0 ? static_cast<ssize_t>(size) : Readable(fd, where, size);
    if (n < 0) {
        errno = EIO;
        return -1;
    }
    return positioned ? ::syscall(SYS_pread64, fd, into, static_cast<std::size_t>(n), at)
                      : ::syscall(SYS_read, fd, into, static_cast<std::size_t>(n));
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, std::size_t size)
{
    return Read(fd, into, size, 0, false);
}
extern "C" ssize_t pread(int fd, void* into, std::size_t size, off_t at)
{
    return Read(fd, into, size, at, true);
}
extern "C" ssize_t pread64(int fd, void* into, std::size_t size, off_t at)
{
    return Read(fd, into, size, at, true);
}

namespace {

namespace fs = std::filesystem;
using platform::AudioFileKind;
using platform::MultimediaControl;
using platform::Playability;

// Reads of `file` fail from `from` on while this lives.
struct FailingReads {
    FailingReads(const fs::path& file, off_t from)
    {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        failingDevice.store(st.st_dev);
        failingFrom.store(from);
        failingInode.store(st.st_ino);
    }
    ~FailingReads() { failingInode.store(0); }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;
};

// A second of a 441 Hz tone: a header of 44 bytes, then the samples.
void WriteTone(const fs::path& file)
{
    std::vector<std::int16_t> samples(44100);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(0.0628 * static_cast<double>(i)));
    testsupport::WriteFile(file, testsupport::Wave(samples));
}

// A file no byte of which can be read is one that cannot be read, not one
// of the wrong kind; the same file readable plays.
TEST(UnreadableFile, IsCannotBeReadToTheChecks)
{
    testsupport::TempDir dir;
    WriteTone(dir / "tone.wav");
    const QString path = QString::fromStdString((dir / "tone.wav").string());
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "reads fail" : "reads succeed");
        std::unique_ptr<FailingReads> fault;
        if (failing) fault = std::make_unique<FailingReads>(dir / "tone.wav", 0);
        // The check the marks' helper (sounds-check) runs, here, where the
        // reads fail: the helper is a program of its own, without them.
        EXPECT_EQ(platform::CheckPlayability(platform::EncodedPath(path), AudioFileKind::Wave),
                  failing ? Playability::Unreadable : Playability::Plays);
    }
}

// The header reads, and declares a second of samples; none of them can be
// read. Nothing would sound: "Open" fails, and a "Play" after it reports a
// failure of the file, not of the device.
TEST(UnreadableFile, AWaveWhoseSamplesCannotBeReadDoesNotPlay)
{
    testsupport::TempDir dir;
    WriteTone(dir / "tone.wav");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    FailingReads fault(dir / "tone.wav", 44);

    platform::AudioFile file = platform::AudioFile::Open((dir / "tone.wav").string(), AudioFileKind::Wave);
    ASSERT_TRUE(file.IsOpen()) << "the header should read";
    EXPECT_EQ(platform::AudioWaveStream::Open(file.ReleaseFd(), 44100), nullptr);

    platform::SdlMultimediaControl control;
    std::vector<std::int16_t> codes;
    control.OnDone([&](std::int16_t code) { codes.push_back(code); });
    control.SetNotify(true);
    control.SetDeviceType("WaveAudio");
    control.SetFileName(QString::fromStdString((dir / "tone.wav").string()));
    control.SetCommand("Open");
    control.SetCommand("Play");
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return !codes.empty(); }, 20000));
    EXPECT_EQ(codes, std::vector<std::int16_t>{MultimediaControl::NotifyFailure});
    EXPECT_FALSE(control.PlayFailedOnDevice());
}

}  // namespace
