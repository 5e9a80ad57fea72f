// SIGTERM and SIGINT keep their default effect once sound has started: the
// process ends, killed by the signal, as "&Quit" ends it.
#include "tests/support/HangGuard.h"
#include "tests/support/SoundBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct SignalCase {
    int signal;
    const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalAfterPlay : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAfterPlay, EndsTheProcess)
{
    // A driver that always opens: with no device SDL would not start at all.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testsupport::TempDir dir;
    testsupport::WriteSquareWave(dir / "tone.wav", 8820);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string wave = (dir / "tone.wav").string();
    char* args[] = {const_cast<char*>(PLAY_UNTIL_SIGNAL), const_cast<char*>(wave.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, PLAY_UNTIL_SIGNAL, &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    char line[16] = {};
    const ssize_t n = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    ASSERT_GT(n, 0) << "the player said nothing";
    ASSERT_EQ(std::string(line, static_cast<std::size_t>(n)), "playing\n");
    ::usleep(300'000);  // a repeat or two: the audio thread runs
    ASSERT_EQ(::kill(child, GetParam().signal), 0);

    int status = 0;
    pid_t done = 0;
    // A hang, not a speed, is what fails here: the guard scales with the machine.
    const int guardMs = testsupport::GuardMs(5000);
    for (int waited = 0; waited <= guardMs && done == 0; waited += 50) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) ::usleep(50'000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "still running " << guardMs << " ms after " << GetParam().name;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAfterPlay,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

}  // namespace
