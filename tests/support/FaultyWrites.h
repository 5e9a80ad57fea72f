#pragma once

// SQLite's files, in this process only, with a rule that each write passes
// first: while a FaultyWrites lives it is the default file system, and a write
// for which the rule answers other than SQLITE_OK fails with that code, as on
// a disk that is full or a file another process holds. Connections opened
// while it lives keep its files until they close; once it is gone they pass
// everything through. One at a time.
#include <cstdint>
#include <functional>

namespace testsupport {

class FaultyWrites {
public:
    enum class Kind { MainDb, MainJournal, Other };
    using Rule = std::function<int(Kind, std::int64_t at, int bytes)>;
    // Without shared memory a connection cannot use a write-ahead log, only
    // the rollback journal.
    FaultyWrites(Rule rule, bool sharedMemory);
    ~FaultyWrites();
    FaultyWrites(const FaultyWrites&) = delete;
    FaultyWrites& operator=(const FaultyWrites&) = delete;
};

}  // namespace testsupport
