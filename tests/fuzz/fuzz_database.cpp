// Loading, then saving, a database file of arbitrary bytes. Loading must not
// change the file; neither may crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "table/TabellaSuoni.h"
#include "tests/support/FakeShell.h"

namespace {

std::string ReadAll(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One private working directory for the whole run, under TMPDIR.
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-database-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::error_code ec;
    for (const char* stale : {"suoni.MDB-journal", "suoni.MDB-wal", "suoni.MDB-shm"}) std::filesystem::remove(stale, ec);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out("suoni.MDB", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    testsupport::FakeShell shell;
    table::TabellaSuoni tab(shell);
    tab.LoadSuoni();
    if (shell.messages.size() > 1) std::abort();  // one message at most
    if (ReadAll("suoni.MDB") != bytes) std::abort();  // loading wrote to the file
    for (int k = 1; k <= 20; k += 3) tab.DescrSuoni[k] = QStringLiteral("fuzz %1").arg(k);
    shell.messages.clear();
    tab.SaveSuoni();
    if (shell.messages.size() > 1) std::abort();
    return 0;
}
