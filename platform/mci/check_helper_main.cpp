// sounds-check: the helper the program starts to look at sound files ahead
// of "Open" (PlayabilityChecks). A process of its own, so that a file system
// that never answers holds this small process and nothing of the program's.
#include "platform/mci/CheckHelper.h"

int main()
{
    return platform::checkhelper::Serve(platform::checkhelper::Fd, platform::CheckPlayability);
}
