/*
 * Puts a thin layer over SQLite's default file system that asks a rule before each write and hands
 * the other file calls straight on. SQLite calls Open for each file; Open sorts it into a kind and
 * opens the base's own file behind a small header, and from then on the io methods reach that file
 * through R. The rule, the base and the registered file system are process-wide, so they outlast
 * the FaultyWrites object and still serve connections that close after it. Construct it before
 * opening the database under test, since a connection picks its file system on opening.
 */
#include "tests/support/FaultyWrites.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>

namespace testsupport {

namespace {

// Guards gRule, which connections on other threads may consult while it is set or cleared.
std::mutex gMutex;
FaultyWrites::Rule gRule;
sqlite3_vfs* gBase = nullptr;
sqlite3_vfs gVfs;
bool gLive = false;

// SQLite allocates szOsFile bytes for each file and knows only `base`, which must stay first for
// the cast in Of to hold; the real file's bytes begin right after this struct.
struct File {
    sqlite3_file base;
    FaultyWrites::Kind kind;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return Of(f)->Real(); }

int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return R(f)->pMethods->xRead(R(f), p, n, at); }
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    {
        // Held while the rule runs, so a rule must not itself write through these files: it would
        // lock gMutex twice. The real write happens after the release.
        const std::lock_guard<std::mutex> lock(gMutex);
        if (gRule) {
            if (const int rc = gRule(Of(f)->kind, at, n); rc != SQLITE_OK) return rc;
        }
    }
    return R(f)->pMethods->xWrite(R(f), p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); }
int Sync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); }
int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int CheckReserved(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int Characteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int ShmMap(sqlite3_file* f, int i, int sz, int extend, void volatile** p)
{
    return R(f)->pMethods->xShmMap(R(f), i, sz, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return R(f)->pMethods->xFetch(R(f), at, n, p); }
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return R(f)->pMethods->xUnfetch(R(f), at, p); }

const sqlite3_io_methods kWithSharedMemory = {
    3,        Close,         Read,        Write,      Truncate,        Sync,   FileSize, Lock,
    Unlock,   CheckReserved, FileControl, SectorSize, Characteristics, ShmMap, ShmLock,  ShmBarrier,
    ShmUnmap, Fetch,         Unfetch};
// Version 1 tells SQLite that the table ends at Characteristics, so it does not call the null
// entries; memory mapping through Fetch goes away along with shared memory.
const sqlite3_io_methods kWithout = {
    1,       Close,         Read,        Write,      Truncate,        Sync,    FileSize, Lock,
    Unlock,  CheckReserved, FileControl, SectorSize, Characteristics, nullptr, nullptr,  nullptr,
    nullptr, nullptr,       nullptr};
const sqlite3_io_methods* gMethods = &kWithSharedMemory;

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    File* file = Of(f);
    file->base.pMethods = nullptr;
    // A write-ahead log counts as Other, as do temporary files.
    file->kind = (flags & SQLITE_OPEN_MAIN_DB)        ? FaultyWrites::Kind::MainDb
                 : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? FaultyWrites::Kind::MainJournal
                                                      : FaultyWrites::Kind::Other;
    const int rc = gBase->xOpen(gBase, name, file->Real(), flags, outFlags);
    // Passed through only for files that opened: a failed open is not closed.
    if (file->Real()->pMethods) file->base.pMethods = gMethods;
    return rc;
}

}  // namespace

FaultyWrites::FaultyWrites(Rule rule, bool sharedMemory)
{
    if (gLive) std::abort();  // one at a time
    gLive = true;
    if (!gBase) {
        gBase = sqlite3_vfs_find(nullptr);
        gVfs = *gBase;
        gVfs.zName = "testsupport-faulty-writes";
        // Room for the header and, behind it, the base's file that Real() points to.
        gVfs.szOsFile = static_cast<int>(sizeof(File)) + gBase->szOsFile;
        gVfs.xOpen = Open;
    }
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        gRule = std::move(rule);
    }
    gMethods = sharedMemory ? &kWithSharedMemory : &kWithout;
    sqlite3_vfs_register(&gVfs, 1);
}

FaultyWrites::~FaultyWrites()
{
    {
        // Once this lock is held no rule call is running, so what the rule captured may go away
        // after the destructor.
        const std::lock_guard<std::mutex> lock(gMutex);
        gRule = nullptr;
    }
    sqlite3_vfs_unregister(&gVfs);
    // Registering the base again with 1 makes it the default once more.
    sqlite3_vfs_register(gBase, 1);
    gLive = false;
}

}  // namespace testsupport
