#pragma once

namespace app {

struct Options;

// --play: the slot through the preview's own audio layer, as many times as
// asked, then the end. Needs a QCoreApplication, never a display. SIGINT and
// SIGTERM end the process at once, and the sound with it (130, 143).
int RunPlay(const Options& options);

}  // namespace app
