#pragma once

#include <cstdint>

namespace platform {

// What the audio device plays: a sound rendered on the audio thread, buffer by
// buffer, in the device's form (16-bit interleaved stereo at its rate).
class Source {
public:
    virtual ~Source() = default;

    // Audio thread. Writes `frames` frames, silence where there is no sound.
    // True exactly once: in the call in which the sound came to its end.
    virtual bool Render(std::int16_t* stereo, int frames) = 0;
};

}  // namespace platform
