/*
 * Creates a uniquely named directory and, at the end, restores the working directory, opens up
 * permissions and deletes the tree, ignoring cleanup errors.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport {

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sounds-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!previousCwd_.empty()) std::filesystem::current_path(previousCwd_, ec);
    // Tests may leave unreadable directories behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped because permissions() would follow them out of the tree. Access is
        // added before increment() tries to descend.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::ChdirHere()
{
    // Only the first call records the directory; a repeat would record this one.
    if (previousCwd_.empty()) previousCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

}  // namespace testsupport
