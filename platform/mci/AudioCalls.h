#pragma once

namespace platform {

// The audio layer's calls that may take long (a soundfont read or given
// back, the device opened or closed), and the moment the soundfont loader is
// told to end. A test's hook sees each on the thread it runs on, so that it
// can tell which thread did the work and hold a worker at a known point;
// unset, a note costs one atomic load.
enum class AudioCall { SoundfontLoad, SoundfontRelease, DeviceOpen, DeviceClose, LoaderEnding };

using AudioCallHook = void (*)(AudioCall call);

void SetAudioCallHook(AudioCallHook hook);
void NoteAudioCall(AudioCall call);

}  // namespace platform
