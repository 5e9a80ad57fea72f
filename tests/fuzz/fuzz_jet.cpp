// A table file of the older tools (Jet or ACE header) of arbitrary bytes:
// loading gives at most one message and never writes to it; a save that
// converts it either leaves it as it was or puts a table of ours in its place
// with its bytes kept as suoni.MDB.jet. The library that reads it runs in a
// child process, so what it does with damage must not reach this one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dao/Database.h"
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
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-jet-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove(e.path(), ec);
    // Always taken for a Jet or ACE file: the header's signature is put in.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() < 20) bytes.resize(20, '\0');
    const bool ace = bytes[4] == 'A' || (bytes[0] & 1);
    std::memcpy(bytes.data() + 4, ace ? "Standard ACE DB" : "Standard Jet DB", 16);
    {
        std::ofstream out("suoni.MDB", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    testsupport::FakeShell shell;
    table::TabellaSuoni tab(shell);
    tab.LoadSuoni();
    if (shell.messages.size() > 1) std::abort();
    if (ReadAll("suoni.MDB") != bytes) std::abort();  // loading wrote to the file
    if (!tab.IsJet()) std::abort();
    tab.DescrSuoni[2] = QStringLiteral("fuzz");
    shell.messages.clear();
    tab.ConvertAndSaveSuoni();
    if (shell.messages.size() > 1) std::abort();
    const bool converted = !platform::dao::IsJetDatabase(QStringLiteral("suoni.MDB"));
    if (!converted && ReadAll("suoni.MDB") != bytes) std::abort();             // half written
    if (converted && ReadAll("suoni.MDB.jet") != bytes) std::abort();          // the original lost
    if (!converted && std::filesystem::exists("suoni.MDB.jet")) std::abort();  // left behind
    return 0;
}
