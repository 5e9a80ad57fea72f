/*
 * Reports the SQL of connections opened during a tap's life to its callback. OnOpen, run by SQLite
 * for each new connection, stamps the trace with the current generation, and OnTrace forwards a
 * statement only while that stamp is current. There is one callback slot per process, so taps must
 * not overlap.
 */
#include "tests/support/StatementTap.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace testsupport {

namespace {

std::mutex gMutex;
std::function<void(const std::string&)>* gActive = nullptr;
// Moves at both ends of a tap: the first runs as 1, its end makes 2, the next runs as 3.
std::atomic<unsigned> gGeneration{0};

int OnTrace(unsigned, void* generation, void* statement, void*)
{
    std::function<void(const std::string&)>* f = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // A connection of an earlier tap stays silent.
        if (reinterpret_cast<std::uintptr_t>(generation) == gGeneration) f = gActive;
    }
    // Called with gMutex released, as a callback that opens a connection enters OnOpen, which
    // locks it again.
    if (f) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        (*f)(sql ? sql : "");
    }
    return 0;
}

int OnOpen(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gActive)
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnTrace, reinterpret_cast<void*>(std::uintptr_t{gGeneration}));
    return SQLITE_OK;
}

}  // namespace

StatementTap::StatementTap(std::function<void(const std::string&)> onStatement)
{
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(OnOpen));  // once per process; repeats are ignored
    std::lock_guard<std::mutex> lock(gMutex);
    ++gGeneration;
    gActive = new std::function<void(const std::string&)>(std::move(onStatement));
}

StatementTap::~StatementTap()
{
    std::lock_guard<std::mutex> lock(gMutex);
    delete gActive;
    gActive = nullptr;
    ++gGeneration;
}

bool SaveMoments::At(const std::string& sql, int k)
{
    const bool store = (sql.rfind("INSERT INTO \"suoni\"", 0) == 0 || sql.rfind("UPDATE \"suoni\"", 0) == 0);
    if (store) ++stores;
    if (sql == "COMMIT") commit = true;
    // Checked after counting, so stores and commit stay current once the moment has passed. With k
    // = 2 only the second store returns true.
    if (done_) return false;
    const bool now = k == 0 ? sql == "COMMIT" : store && stores == k;
    done_ = now;
    return now;
}

}  // namespace testsupport
