/*
 * Keeps one process-wide hook, loaded once per note so that clearing it meanwhile cannot cause a
 * null call.
 */
#include "platform/mci/AudioCalls.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<AudioCallHook> hook{nullptr};
}

void SetAudioCallHook(AudioCallHook h)
{
    hook.store(h);
}

void NoteAudioCall(AudioCall call)
{
    if (const AudioCallHook h = hook.load()) h(call);
}

}  // namespace platform
