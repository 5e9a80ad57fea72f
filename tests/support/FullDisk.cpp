/*
 * Turns a byte limit into a FaultyWrites rule that leaves journals and other files unlimited.
 */
#include "tests/support/FullDisk.h"

#include <sqlite3.h>

namespace testsupport {

FullDisk::FullDisk(std::int64_t limitBytes)
    : writes_(
          [limitBytes](FaultyWrites::Kind kind, std::int64_t at, int bytes) {
              // With a limit of 8192, 4096 bytes at 4096 pass and at 8192 fail.
              return kind == FaultyWrites::Kind::MainDb && at + bytes > limitBytes ? SQLITE_FULL : SQLITE_OK;
          },
          true)
{
}

}  // namespace testsupport
