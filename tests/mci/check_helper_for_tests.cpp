// A helper for PlayabilityChecks that answers as sounds-check does, with the
// faults a test asks for on its command line:
//   --crash PATH        the check of PATH takes the helper down
//   --hang PREFIX       checks of paths that start with PREFIX do not answer
//   --until FILE        ... until FILE exists (the mount answers at last)
//   --count FILE        each such check adds a byte to FILE
//   --hung-plays        ... and answers Plays once it answers
//   --as-nobody         root checks as user nobody, so that permissions count
#include <grp.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mci/CheckHelper.h"

int main(int argc, char** argv)
{
    std::string crash, hang, until, count;
    bool hangAll = false, hungPlays = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--crash") crash = value, ++i;
        else if (a == "--hang") hang = value, hangAll = value.empty(), ++i;
        else if (a == "--until") until = value, ++i;
        else if (a == "--count") count = value, ++i;
        else if (a == "--hung-plays") hungPlays = true;
        else if (a == "--as-nobody") {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 100;
        } else {
            return 101;
        }
    }
    const bool hangs = hangAll || !hang.empty();
    return platform::checkhelper::Serve(
        platform::checkhelper::Fd, [&](const std::string& path, platform::AudioFileKind kind) {
            if (!crash.empty() && path == crash) std::raise(SIGKILL);
            if (hangs && path.rfind(hang, 0) == 0) {
                if (!count.empty()) std::ofstream(count, std::ios::app) << 'x';
                // A test that ended without letting the mount answer took its
                // folder with it: the helper goes too, rather than spin for good.
                const std::filesystem::path folder = std::filesystem::path(until).parent_path();
                while (!until.empty() && !std::filesystem::exists(until) && std::filesystem::exists(folder))
                    ::usleep(5000);
                if (hungPlays) return platform::Playability::Plays;
            }
            return platform::CheckPlayability(path, kind);
        });
}
