#include "tests/support/FullDisk.h"

#include <sqlite3.h>

#include <atomic>

namespace testsupport {

namespace {

std::atomic<bool> gFull{false};
std::atomic<std::int64_t> gLimit{0};
sqlite3_vfs* gBase = nullptr;

struct File {
    sqlite3_file base;
    bool mainDb;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return Of(f)->Real(); }

int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return R(f)->pMethods->xRead(R(f), p, n, at); }
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    if (Of(f)->mainDb && gFull && at + n > gLimit) return SQLITE_FULL;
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

const sqlite3_io_methods kMethods = {3,          Close,      Read,      Write,        Truncate,     Sync,
                                     FileSize,   Lock,       Unlock,    CheckReserved, FileControl, SectorSize,
                                     Characteristics, ShmMap, ShmLock,  ShmBarrier,   ShmUnmap,     Fetch,
                                     Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    File* file = Of(f);
    file->base.pMethods = nullptr;
    file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = gBase->xOpen(gBase, name, file->Real(), flags, outFlags);
    // Passed through only for files that opened: a failed open is not closed.
    if (file->Real()->pMethods) file->base.pMethods = &kMethods;
    return rc;
}

sqlite3_vfs gVfs;

void Install()
{
    if (gBase) return;
    gBase = sqlite3_vfs_find(nullptr);
    gVfs = *gBase;
    gVfs.zName = "testsupport-full-disk";
    gVfs.szOsFile = static_cast<int>(sizeof(File)) + gBase->szOsFile;
    gVfs.xOpen = Open;
    sqlite3_vfs_register(&gVfs, 1);
}

}  // namespace

FullDisk::FullDisk(std::int64_t limitBytes)
{
    Install();
    gLimit = limitBytes;
    gFull = true;
}

FullDisk::~FullDisk() { gFull = false; }

}  // namespace testsupport
