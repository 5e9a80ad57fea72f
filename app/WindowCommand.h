#pragma once

namespace app {

struct Options;

// The settings window on the display: checks that there is one, starts the
// application (which takes Qt's own options out of the arguments), and runs
// until "&Quit".
int RunWindow(int argc, char** argv, const Options& options);

}  // namespace app
