// The audio module's one entry point, looked up by the program at its first
// sound command.
#include "platform/mci/SdlMultimediaControl.h"

extern "C" __attribute__((visibility("default"))) platform::MultimediaControl* sounds_audio_create()
{
    return new platform::SdlMultimediaControl();
}
