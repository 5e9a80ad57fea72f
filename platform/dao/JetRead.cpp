/*
 * Reads a Jet file with mdbtools in a forked child, so that a crash or hang inside the library
 * costs only that child. There ReadHere walks the user tables, and PutTable and PutValue send them
 * through a Writer as a tagged stream down a pipe. The parent, in Read, collects the stream under
 * a time and a size limit, checks how the child ended, and only then lets Decode build the
 * Contents. A table that cannot be read whole is left out and reported as damage, while an
 * unreadable file throws. Writing and decoding must agree on every tag and field order.
 */
#include "platform/dao/JetRead.h"

#include <mdbtools.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dao/Sqlite.h"
#include "platform/dao/StoredText.h"

namespace platform::dao::jet {

namespace {

// The stream from the child: tagged records, integers in the machine's own
// order (both ends are this program).
enum Tag : char { kTable = 'T', kRow = 'R', kDamage = 'E', kFatal = 'F', kEnd = 'Z' };
// What follows each tag: nothing for kNull, eight raw bytes for kInt and kReal, a 32-bit length
// and that many bytes for kText and kBytes. The number 5 thus takes 9 bytes, and the text "ab"
// takes 7.
enum ValueTag : unsigned char { kNull = 0, kInt = 1, kReal = 2, kText = 3, kBytes = 4 };

// A value larger than this is not read: the bind buffer of each column.
constexpr std::size_t kBindSize = 1 << 20;
// What a reader may send at most; more is a damaged file read in circles.
constexpr qsizetype kMaxStream = 256 << 20;
// How long a read may take before the child is taken as hung in the library.
constexpr std::chrono::seconds kPatience{15};

// Buffers output to the pipe. The destructor's flush sends the last part, so a Writer must go out
// of scope before the child calls _exit, which runs no destructors.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Byte(char c) { Put(&c, 1); }
    void U32(std::uint32_t n) { Put(&n, sizeof n); }
    void Data(const void* p, std::size_t n)
    {
        U32(static_cast<std::uint32_t>(n));
        Put(p, n);
    }
    void Text(const std::string& s) { Data(s.data(), s.size()); }
    void Put(const void* p, std::size_t n)
    {
        buf_.append(static_cast<const char*>(p), n);
        // Checked after the append, so a large value is held whole and then sent at once.
        if (buf_.size() >= 1 << 16) Flush();
    }
    // A pipe may take only part of the buffer, so the loop goes on from where the last write
    // stopped.
    void Flush()
    {
        const char* p = buf_.data();
        std::size_t left = buf_.size();
        while (left > 0 && ok_) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // One failed write ends all output: later data is dropped and the buffer still
                // emptied. The parent notices because the stream then lacks its closing kEnd.
                ok_ = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        buf_.clear();
    }

private:
    int fd_;
    bool ok_ = true;
    std::string buf_;
};

// Takes the text only if all of it is a number that fits 64 bits: "12" gives 12, while "12a" and
// an empty text are refused. errno is cleared first because strtoll sets it on overflow but never
// resets it.
bool WholeNumber(const char* s, std::int64_t& out)
{
    if (!*s) return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(s, &end, 10);
    if (errno != 0 || *end) return false;
    out = n;
    return true;
}

// Relies on the C locale set in the child: under one with a decimal comma, strtod would stop at
// the point of "1.5" and the value would be refused.
bool RealNumber(const char* s, double& out)
{
    if (!*s) return false;
    char* end = nullptr;
    const double d = std::strtod(s, &end);
    if (*end) return false;
    out = d;
    return true;
}

// One value of the current row as the library gives it: text in UTF-8,
// numbers printed in the C locale.
void PutValue(Writer& w, const MdbColumn& col, const char* value, int length, bool isNull)
{
    // Jet keeps a yes/no value in the null flag itself, so for MDB_BOOL a set flag is a value and
    // not a Null.
    if (isNull && col.col_type != MDB_BOOL) {
        w.Byte(static_cast<char>(kNull));
        return;
    }
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    switch (col.col_type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT: {
        std::int64_t i = 0;
        if (WholeNumber(value, i)) {
            w.Byte(static_cast<char>(kInt));
            w.Put(&i, sizeof i);
            return;
        }
        // A number that does not parse is not lost: it leaves the switch and is sent as the text
        // the library printed.
        break;
    }
    case MDB_FLOAT:
    case MDB_DOUBLE: {
        double d = 0;
        if (RealNumber(value, d)) {
            w.Byte(static_cast<char>(kReal));
            w.Put(&d, sizeof d);
            return;
        }
        break;
    }
    case MDB_BINARY:
    case MDB_OLE:
        w.Byte(static_cast<char>(kBytes));
        w.Data(value, n);
        return;
    default: break;
    }
    // Also the way for each column type without a case above: its printed form is kept as text.
    w.Byte(static_cast<char>(kText));
    w.Data(value, n);
}

// Reads one table; false (with `why`) when it cannot be read whole. `begun`
// tells whether its name and fields were sent before that.
bool PutTable(Writer& w, MdbHandle* mdb, MdbCatalogEntry* entry, std::string& why, bool& begun)
{
    // Every return before this turns true has sent nothing, so the parent has no table to drop.
    begun = false;
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) {
        why = "its definition cannot be read";
        return false;
    }
    // Frees the definition on each of the returns below.
    struct Free {
        MdbTableDef* t;
        ~Free() { mdb_free_tabledef(t); }
    } freeTable{table};
    // The upper limit also guards `fields` below, which has MDB_MAX_COLS entries for mdb_crack_row
    // to fill, and Decode refuses counts outside the same range.
    if (!mdb_read_columns(table) || table->num_cols == 0 || table->num_cols > MDB_MAX_COLS) {
        why = "its fields cannot be read";
        return false;
    }
    const unsigned cols = table->num_cols;
    // The library keeps pointers to these buffers and lengths and fills them at each fetch, so
    // neither vector may be resized once bound. Each column costs 1 MiB: a table of 50 fields
    // takes 50 MiB while it is read.
    std::vector<std::string> bound(cols, std::string(kBindSize, '\0'));
    std::vector<int> lengths(cols, 0);
    for (unsigned c = 0; c < cols; ++c) {
        if (mdb_bind_column(table, static_cast<int>(c) + 1, bound[c].data(), &lengths[c]) == -1) {
            why = "its fields cannot be read";
            return false;
        }
    }
    mdb_rewind_table(table);
    // Set before the first byte goes out: from here on a failure must tell the parent to discard
    // the table it has already started.
    begun = true;
    w.Byte(kTable);
    w.Text(entry->object_name);
    w.U32(cols);
    for (unsigned c = 0; c < cols; ++c)
        w.Text(static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, c))->name);
    MdbField fields[MDB_MAX_COLS];
    while (mdb_fetch_row(table)) {
        // The bound values do not tell Null from an empty text: the row's
        // own null flags do.
        int start = 0;
        std::size_t size = 0;
        // After a fetch cur_row is already one past the record returned, hence the minus one; zero
        // is ruled out first because there would be no record before it. The record must split
        // into exactly as many fields as the table has columns, or the null flags could not be
        // matched to them.
        if (table->cur_row == 0 || mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0 ||
            mdb_crack_row(table, start, size, fields) != static_cast<int>(cols)) {
            why = "a record cannot be read";
            return false;
        }
        w.Byte(kRow);
        for (unsigned c = 0; c < cols; ++c) {
            const auto& col = *static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, c));
            // A length that reaches the end of the buffer may belong to a value cut to fit. The
            // longest accepted is 1048574 bytes; above that the whole table is refused rather than
            // a value stored short.
            if (lengths[c] < 0 || static_cast<std::size_t>(lengths[c]) >= kBindSize - 1) {
                why = "a value is too long to be read";
                return false;
            }
            PutValue(w, col, bound[c].data(), lengths[c], fields[c].is_null != 0);
        }
    }
    return true;
}

// A forward-only view of the stream, which it does not own: the byte array must outlive it.
// Everything goes through Take, so `at` never passes the end.
struct Reader {
    const QByteArray& s;
    qsizetype at = 0;

    [[noreturn]] static void Malformed()
    {
        Fail(errnum::NotADatabase, QStringLiteral("the Jet file could not be read"));
    }
    const char* Take(qsizetype n)
    {
        // Compares with what is left instead of adding to `at`, which a huge length could
        // overflow. At position 10 of 16 bytes, a request for 6 passes and one for 7 throws.
        if (n < 0 || s.size() - at < n) Malformed();
        const char* p = s.constData() + at;
        at += n;
        return p;
    }
    template <class T>
    T Get()
    {
        T v;
        // Copied out because a number can start at any offset in the stream, aligned or not.
        std::memcpy(&v, Take(sizeof v), sizeof v);
        return v;
    }
    QByteArray Data()
    {
        const auto n = Get<std::uint32_t>();
        // Take checks the length against the stream before QByteArray allocates, so a false length
        // cannot ask for gigabytes.
        return QByteArray(Take(static_cast<qsizetype>(n)), static_cast<qsizetype>(n));
    }
    QString Text()
    {
        const QByteArray b = Data();
        return DecodeText(b.constData(), static_cast<int>(b.size()));
    }
};

}  // namespace

bool HasSignature(const char* header, qsizetype size)
{
    static constexpr char kJet[] = "Standard Jet DB";
    static constexpr char kAce[] = "Standard ACE DB";
    // Four bytes of page header, then the signature and its NUL.
    if (size < kSignatureBytes) return false;
    // sizeof counts the closing NUL, so 16 bytes are compared, from offset 4 to 19, and a longer
    // text that merely begins the same way does not match.
    return std::memcmp(header + 4, kJet, sizeof kJet) == 0 || std::memcmp(header + 4, kAce, sizeof kAce) == 0;
}

// Runs in the child. Each path ends with kEnd, after a fatal error too, since that tag shows the
// parent that the stream is whole.
void ReadHere(const QByteArray& path, int fd)
{
    Writer w(fd);
    MdbHandle* mdb = mdb_open(path.constData(), MDB_NOFLAGS);
    if (!mdb) {
        w.Byte(kFatal);
        w.Text("the file is not a Jet or ACE database that can be read");
        w.Byte(kEnd);
        return;
    }
    // Must equal the size of the buffers PutTable binds, as the library writes up to this many
    // bytes into each.
    mdb_set_bind_size(mdb, kBindSize);
    if (!mdb_read_catalog(mdb, MDB_TABLE)) {
        w.Byte(kFatal);
        w.Text("the file's list of tables cannot be read");
    } else {
        for (unsigned i = 0; i < mdb->num_catalog; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
            if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
            std::string why;
            bool begun = false;
            // A failing table does not stop the loop: the flag byte says whether the parent has to
            // take back a table already begun, and the next one is read as usual.
            if (!PutTable(w, mdb, entry, why, begun)) {
                w.Byte(kDamage);
                w.Byte(begun ? 1 : 0);
                w.Text(std::string("the table ") + entry->object_name + " cannot be read: " + why);
            }
        }
    }
    mdb_close(mdb);
    w.Byte(kEnd);
}

// The counterpart of ReadHere. It returns only at kEnd; a stream that breaks off earlier runs into
// the length check in Take and throws.
Contents Decode(const QByteArray& stream)
{
    Contents out;
    Reader r{stream};
    Table* current = nullptr;
    for (;;) {
        switch (r.Get<char>()) {
        case kTable: {
            Table t;
            t.name = r.Text();
            const auto cols = r.Get<std::uint32_t>();
            if (cols == 0 || cols > MDB_MAX_COLS) Reader::Malformed();
            for (std::uint32_t c = 0; c < cols; ++c) t.columns.push_back(r.Text());
            out.tables.push_back(std::move(t));
            // Points into the vector, where another push_back may move the tables, so it is set
            // again after each one.
            current = &out.tables.back();
            break;
        }
        case kRow: {
            if (!current) Reader::Malformed();
            std::vector<Value> row;
            row.reserve(current->columns.size());
            // The stream carries no count of values: a row has as many as its table has columns.
            for (std::size_t c = 0; c < current->columns.size(); ++c) {
                switch (r.Get<unsigned char>()) {
                case kNull: row.emplace_back(); break;
                case kInt: row.emplace_back(r.Get<std::int64_t>()); break;
                case kReal: row.emplace_back(r.Get<double>()); break;
                case kText: row.emplace_back(r.Text()); break;
                case kBytes: {
                    const QByteArray b = r.Data();
                    row.emplace_back(Value::Bytes(b.begin(), b.end()));
                    break;
                }
                default: Reader::Malformed();
                }
            }
            current->rows.push_back(std::move(row));
            break;
        }
        case kDamage: {
            // A table cut short is no table: it would read as complete.
            const bool dropLast = r.Get<unsigned char>() != 0;
            const QString why = r.Text();
            if (dropLast) {
                // A table is open here only if kTable was the last to add one, so the pop below
                // takes off that table and no other.
                if (!current) Reader::Malformed();
                out.tables.pop_back();
            }
            // The pointer may now refer to a removed table. Until the next kTable, a row counts as
            // malformed.
            current = nullptr;
            // The first damage is the one reported; later ones only drop their tables.
            if (out.damage.isEmpty()) out.damage = why;
            break;
        }
        case kFatal: Fail(errnum::NotADatabase, r.Text());
        case kEnd:
            // Bytes after the end tag mean that the two sides disagree about the format.
            if (r.at != stream.size()) Reader::Malformed();
            return out;
        default: Reader::Malformed();
        }
    }
}

// Forks the reader, gathers its output and returns the decoded tables. It blocks until the child
// is gone, and throws if the child was stopped, crashed or failed, even when data had arrived by
// then.
Contents Read(const QByteArray& path)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        Fail(errnum::EngineFailure,
             QStringLiteral("cannot read the Jet file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved because the two closes may change errno.
        const int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        Fail(errnum::EngineFailure,
             QStringLiteral("cannot read the Jet file: %1").arg(QString::fromLocal8Bit(std::strerror(e))));
    }
    if (pid == 0) {
        // The child holds nothing of the program's but its end of the pipe,
        // and what the library prints goes nowhere.
        constexpr int kOut = 3;
        // The pipe's end gets a fixed number first, so that everything above it can be closed in
        // one call. With the pipe at 3 and 4, this replaces the child's read end at 3, and the
        // original at 4 is closed below.
        if (::dup2(p[1], kOut) < 0) ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::close_range(kOut + 1, ~0u, 0);
        // Handlers of the program would otherwise run in the child. With the default SIGPIPE, the
        // child also ends by itself if it writes after the parent has closed the pipe.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(sig, SIG_DFL);
        // Blocked signals are inherited through fork, so the mask is emptied too.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // The file's own code page and UTF-8 out, whatever the environment
        // asks of the library; numbers printed with a point.
        ::unsetenv("MDBICONV");
        ::unsetenv("MDB_JET3_CHARSET");
        ::unsetenv("MDBOPTS");
        std::setlocale(LC_ALL, "C");
        ReadHere(path, kOut);
        ::_exit(0);
    }
    ::close(p[1]);
    QByteArray stream;
    bool complete = true;
    // One deadline for the whole read: a child that keeps sending a little does not gain time.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    char buf[1 << 16];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{p[0], POLLIN, 0};
        // With no time left poll is skipped, and the zero counts as a timeout below.
        const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            complete = false;
            break;
        }
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream: the parent closed its own write end above, so the child's
        // exit closes the last one.
        if (n <= 0) break;
        stream.append(buf, n);
        if (stream.size() > kMaxStream) {
            complete = false;
            break;
        }
    }
    ::close(p[0]);
    // Has to come before the wait, which would otherwise last as long as a hung child does.
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    // Collects the child so that no zombie remains, and tries again when a signal interrupts the
    // wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(errnum::NotADatabase,
             QStringLiteral("the Jet file could not be read: its reader %1")
                 .arg(!complete             ? QStringLiteral("was stopped")
                      : WIFSIGNALED(status) ? QStringLiteral("ended on signal %1").arg(WTERMSIG(status))
                                            : QStringLiteral("failed")));
    return Decode(stream);
}

}  // namespace platform::dao::jet
