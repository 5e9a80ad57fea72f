#pragma once

#include <filesystem>

namespace testsupport {

// A fresh directory under the system's temp dir, removed with everything in it
// when the object goes. ChdirHere() makes it the working directory until then.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }
    void ChdirHere();

private:
    std::filesystem::path path_;
    std::filesystem::path previousCwd_;
};

}  // namespace testsupport
