#pragma once

// A full disk for SQLite, in this process only: while a FullDisk lives, a main
// database file opened through the default file system cannot grow past a
// given size; the write that would grow it fails with SQLITE_FULL, as on a
// disk without room. Connections opened while it lives keep it until they
// close; outside that time the file system passes everything through.
#include <cstdint>

#include "tests/support/FaultyWrites.h"

namespace testsupport {

class FullDisk {
public:
    explicit FullDisk(std::int64_t limitBytes);

private:
    FaultyWrites writes_;
};

}  // namespace testsupport
