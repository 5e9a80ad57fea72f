#include "platform/mci/AudioMidiSynth.h"

#include "platform/mci/AudioCalls.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace platform {

namespace {

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
struct PlayerDeleter {
    void operator()(fluid_player_t* p) const { delete_fluid_player(p); }
};

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A soundfont that exists but is corrupt makes FluidSynth play digital
// silence, so its header is checked here first. A file cut short (an
// interrupted copy) is told by its RIFF length, as FluidSynth tells it:
// refused here, it fails at "Open" without the whole file being read, and
// the library's fallback readers print nothing.
bool HasSoundfontHeader(const std::string& path, std::uintmax_t fileSize)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "sfbk", 4) != 0)
        return false;
    const std::uintmax_t riffLength = std::uintmax_t{header[4]} | (std::uintmax_t{header[5]} << 8) |
                                      (std::uintmax_t{header[6]} << 16) | (std::uintmax_t{header[7]} << 24);
    return riffLength + 8 == fileSize;
}

// FluidSynth prints its own lines for what our one line of the cause says
// already.
void QuietFluidSynth()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

constexpr int RenderBlockFrames = 512;
// A song whose notes never end (a missing note-off under a held pedal) still
// ends this long after its last event.
constexpr double MaxRingSeconds = 5.0;
// A released voice stays active in FluidSynth until its envelope reaches the
// noise floor, up to seconds after it became inaudible. The song has died away
// once what it renders has stayed below -60 dBFS for this many frames in a
// row: counted frame by frame, so the end is found inside the buffer where it
// happens and the restart adds less than one buffer of silence. Long enough
// that the dip around a zero crossing of a quiet low note is no end.
constexpr float InaudiblePeak = 0.001f;
constexpr long InaudibleFrames = 64;
// Reverb and chorus keep ringing a little after the last voice; then the synth
// is not rendered any more until the next song.
constexpr double TailSeconds = 2.0;

}  // namespace

struct AudioMidiSynth::State {
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth;
    std::unique_ptr<fluid_player_t, PlayerDeleter> player;
    int sampleRate = 44100;
    bool sounding = false;      // the synth is rendered
    bool playing = false;       // the song has not ended yet
    bool notesReleased = false;
    int totalTicks = 0;
    long framesAfterLastEvent = 0;
    long framesAfterEnd = 0;
    long inaudibleFrames = 0;
    float block[RenderBlockFrames * 2] = {};
};

std::string AudioMidiSynth::ChooseSoundfont()
{
    if (const char* env = std::getenv("SDL_SOUNDFONTS"); env && *env) {
        // SDL's convention: a list; the first entry is the one used.
        std::string list(env);
        return list.substr(0, list.find_first_of(":;"));
    }
    for (const char* candidate : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3"}) {
        if (IsRegularFile(candidate)) return candidate;
    }
    return "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

std::string AudioMidiSynth::CheckSoundfont(const std::string& soundfont)
{
    QuietFluidSynth();
    struct stat st {};
    if (::stat(soundfont.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no MIDI soundfont at " + soundfont;
    if (!HasSoundfontHeader(soundfont, static_cast<std::uintmax_t>(st.st_size)) ||
        !fluid_is_soundfont(soundfont.c_str()))
        return "the MIDI soundfont " + soundfont + " is not a valid soundfont";
    return {};
}

std::unique_ptr<AudioMidiSynth> AudioMidiSynth::Create(int sampleRate, const std::string& soundfont,
                                                       std::string& cause)
{
    NoteAudioCall(AudioCall::SoundfontLoad);
    cause = CheckSoundfont(soundfont);
    if (!cause.empty()) return nullptr;
    auto state = std::make_unique<State>();
    state->sampleRate = sampleRate;
    state->settings.reset(new_fluid_settings());
    if (!state->settings) {
        cause = "cannot set up the MIDI synthesizer";
        return nullptr;
    }
    fluid_settings_t* settings = state->settings.get();
    fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
    // The player must advance with the samples rendered, not with a timer of
    // its own, so its position is exact inside the audio callback.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    // Pinning 6-148 MB of samples needs privileges a desktop user lacks.
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    state->synth.reset(new_fluid_synth(settings));
    if (!state->synth || fluid_synth_sfload(state->synth.get(), soundfont.c_str(), 1) == FLUID_FAILED) {
        cause = "cannot load the MIDI soundfont " + soundfont;
        return nullptr;
    }
    return std::unique_ptr<AudioMidiSynth>(new AudioMidiSynth(std::move(state)));
}

AudioMidiSynth::AudioMidiSynth(std::unique_ptr<State> state) : s_(std::move(state)) {}

AudioMidiSynth::~AudioMidiSynth()
{
    // The player holds a timer on the synth: it goes first.
    s_->player.reset();
}

bool AudioMidiSynth::Start(const std::vector<unsigned char>& song)
{
    Stop();
    s_->player.reset(new_fluid_player(s_->synth.get()));
    if (!s_->player || fluid_player_add_mem(s_->player.get(), song.data(), song.size()) != FLUID_OK ||
        fluid_player_play(s_->player.get()) != FLUID_OK) {
        s_->player.reset();
        return false;
    }
    s_->sounding = true;
    s_->playing = true;
    s_->notesReleased = false;
    s_->totalTicks = 0;
    s_->framesAfterLastEvent = 0;
    s_->framesAfterEnd = 0;
    s_->inaudibleFrames = 0;
    return true;
}

void AudioMidiSynth::Stop()
{
    s_->player.reset();
    // Back to the power-on state: no voices, no reverb tail, default programs
    // and controllers for the next song.
    fluid_synth_system_reset(s_->synth.get());
    s_->sounding = false;
    s_->playing = false;
}

bool AudioMidiSynth::Render(std::int16_t* stereo, int frames)
{
    State& s = *s_;
    if (!s.sounding) {
        std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
        return false;
    }
    long quietRun = s.inaudibleFrames;
    for (int done = 0; done < frames;) {
        const int n = std::min(RenderBlockFrames, frames - done);
        fluid_synth_write_float(s.synth.get(), n, s.block, 0, 2, s.block, 1, 2);
        for (int i = 0; i < 2 * n; i += 2) {
            const bool quiet = std::abs(s.block[i]) < InaudiblePeak && std::abs(s.block[i + 1]) < InaudiblePeak;
            quietRun = quiet ? quietRun + 1 : 0;
            for (int c = 0; c < 2; ++c) {
                const float v = std::clamp(s.block[i + c] * 32767.0f, -32768.0f, 32767.0f);
                stereo[2 * done + i + c] = static_cast<std::int16_t>(std::lrint(v));
            }
        }
        done += n;
    }
    s.inaudibleFrames = quietRun;
    if (!s.playing) {
        s.framesAfterEnd += frames;
        if (s.framesAfterEnd > static_cast<long>(TailSeconds * s.sampleRate)) s.sounding = false;
        return false;
    }

    fluid_player_t* player = s.player.get();
    // The player reads the song during the first buffer rendered; a song
    // that is still 0 ticks long after it has nothing timed to wait for.
    if (s.totalTicks <= 0) s.totalTicks = fluid_player_get_total_ticks(player);
    const bool eventsDone = fluid_player_get_current_tick(player) >= s.totalTicks ||
                            fluid_player_get_status(player) == FLUID_PLAYER_DONE;
    if (!eventsDone) return false;
    if (!s.notesReleased) {
        // Release notes the song left on, so that its end is not postponed by
        // FluidSynth's own grace period for them.
        fluid_synth_all_notes_off(s.synth.get(), -1);
        s.notesReleased = true;
    }
    s.framesAfterLastEvent += frames;
    const bool ringing = fluid_synth_get_active_voice_count(s.synth.get()) > 0 &&
                         s.inaudibleFrames < InaudibleFrames &&
                         s.framesAfterLastEvent < static_cast<long>(MaxRingSeconds * s.sampleRate);
    // Still rendered afterwards, so the inaudible rest of the tails is not cut.
    if (ringing) return false;
    s.playing = false;
    return true;
}

}  // namespace platform
