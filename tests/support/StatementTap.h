#pragma once

// Lets a test act at a chosen moment inside the adapter's own work on a file:
// `onStatement` runs at the start of every SQL statement of each connection
// the process opens while the tap lives (not those opened before it).
#include <functional>
#include <string>

namespace testsupport {

class StatementTap {
public:
    explicit StatementTap(std::function<void(const std::string& sql)> onStatement);
    ~StatementTap();
    StatementTap(const StatementTap&) = delete;
    StatementTap& operator=(const StatementTap&) = delete;
};

// Counts the records a save stores (each INSERT or UPDATE of `suoni`) and
// the commit, for a tap's callback.
struct SaveMoments {
    int stores = 0;
    bool commit = false;
    // Feeds one statement; true when it is the moment `k` (1.. the k-th
    // record stored, 0 the commit), once.
    bool At(const std::string& sql, int k);

private:
    bool done_ = false;
};

}  // namespace testsupport
