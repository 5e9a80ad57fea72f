#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Without XDG_RUNTIME_DIR Qt falls back to one directory shared by every test
// process of the user; each process gets its own instead, gone at exit.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir()
    {
        if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sounds-runtime-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;  // Qt's fallback then, as before
        path_ = pattern;  // mkdtemp makes it 0700
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Widget tests run headless unless a display is asked for explicitly.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No suite plays to the machine's sound card; the audio suites that listen
    // to what is played pick SDL's disk driver themselves.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const PrivateRuntimeDir runtime;  // outlives the application
    int code = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
