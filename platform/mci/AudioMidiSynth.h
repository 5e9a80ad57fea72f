#pragma once

#include "platform/mci/Source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One FluidSynth synthesizer with its General MIDI soundfont, kept while the
// device is, and a song player driven by the samples rendered (not by a clock), so
// the end of a song is seen in the very buffer in which it happens.
//
// Threads: Render runs on the audio thread; every other member runs on the GUI
// thread and only while Render cannot run (the device no longer renders it).
class AudioMidiSynth final : public Source {
public:
    // The soundfont to load: SDL_SOUNDFONTS if set, else the system's default
    // General MIDI soundfont, else TimGM6mb.
    static std::string ChooseSoundfont();

    // Why `soundfont` cannot be used, from its type and header alone (a few
    // bytes read, so fit for the GUI thread); empty when it looks usable.
    static std::string CheckSoundfont(const std::string& soundfont);

    // Null with `cause` set when the soundfont is missing, not a soundfont or
    // fails to load. Loads all of it: up to hundreds of milliseconds for a
    // large font, so callers on the GUI thread run it on a thread of its own.
    // The synth is not tied to the thread that made it.
    static std::unique_ptr<AudioMidiSynth> Create(int sampleRate, const std::string& soundfont, std::string& cause);

    ~AudioMidiSynth() override;
    AudioMidiSynth(const AudioMidiSynth&) = delete;
    AudioMidiSynth& operator=(const AudioMidiSynth&) = delete;

    // Starts `song` (a whole MIDI file) from its beginning, silencing whatever
    // sounded before. False when the player refuses the bytes.
    bool Start(const std::vector<unsigned char>& song);
    // Silence at once; nothing plays afterwards.
    void Stop();

    // True exactly once per song, in the call during which its last event
    // has played and its sound has died away (no voice left, or below
    // -60 dBFS for 1.5 ms; the inaudible rest of the tails keeps being
    // rendered). Never before the song's first buffer is written, so even an
    // empty song lasts one buffer.
    bool Render(std::int16_t* stereo, int frames) override;

private:
    struct State;
    explicit AudioMidiSynth(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace platform
