#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// The kinds of sound file a slot can name. Each is the index of its row in
// SoundKinds below, where everything else about it is: a new kind is a new
// enumerator, a row, and its checks.
enum class AudioFileKind { Wave, Midi };

// How the audio module plays a file of a kind.
enum class Rendering {
    Streamed,     // decoded from its file as it plays, whatever its length (libsndfile)
    Synthesized,  // read whole, at most AudioFile::MaxMidiBytes, and rendered by the synthesizer
};

// The bytes a file of each kind starts with; LooksLikeMidi checks a whole
// file, every track of it.
bool LooksLikeWave(const unsigned char* bytes, std::size_t size);
bool StartsLikeMidi(const unsigned char* bytes, std::size_t size);
bool LooksLikeMidi(const unsigned char* bytes, std::size_t size);

using ByteCheck = bool (*)(const unsigned char* bytes, std::size_t size);

struct SoundKind {
    AudioFileKind kind;
    std::int16_t code;             // the slot's type code, and the index of its option button
    const char* option;            // the option button's caption
    const char* deviceType;        // the multimedia control's DeviceType that plays it
    const char* filter;            // the file dialog's pattern
    const char* extension;         // the end a chosen file's name must have, in any letter case
    const char* notOfKind;         // why another file will not sound (PlayabilityReason)
    std::size_t headerBytes;       // what the first check needs of the file
    ByteCheck header;              // the first check, on those bytes
    Rendering rendering;
    ByteCheck whole;               // Synthesized: the check of the whole file (required), else null
};

inline constexpr std::array<SoundKind, 2> SoundKinds{{
    {AudioFileKind::Wave, 0, "Wave", "WaveAudio", "*.wav", "wav", QT_TRANSLATE_NOOP("platform::Playability", "Not a wave file"), 12, LooksLikeWave,
     Rendering::Streamed, nullptr},
    {AudioFileKind::Midi, 1, "Sequencer", "Sequencer", "*.mid", "mid", QT_TRANSLATE_NOOP("platform::Playability", "Not a MIDI file"), 14, StartsLikeMidi,
     Rendering::Synthesized, LooksLikeMidi},
}};

// A type code of no kind (only the database can hold one) shows no option
// on, and what reads the options then takes the slot for this kind.
inline constexpr AudioFileKind OtherCodesKind = AudioFileKind::Midi;

// The longest first check of any kind.
inline constexpr std::size_t MaxHeaderBytes = 16;

namespace detail {
constexpr bool RowsInOrder()
{
    for (std::size_t i = 0; i < SoundKinds.size(); ++i) {
        const SoundKind& k = SoundKinds[i];
        if (static_cast<std::size_t>(k.kind) != i || k.code != static_cast<std::int16_t>(i)) return false;
        if (k.headerBytes == 0 || k.headerBytes > MaxHeaderBytes) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::RowsInOrder(), "each kind's row sits at its kind's and its code's index");

constexpr const SoundKind& Kind(AudioFileKind kind) { return SoundKinds[static_cast<std::size_t>(kind)]; }

// The kind of a type code, or null for a code of none.
constexpr const SoundKind* KindOfCode(int code)
{
    return code >= 0 && static_cast<std::size_t>(code) < SoundKinds.size() ? &SoundKinds[static_cast<std::size_t>(code)]
                                                                            : nullptr;
}

// The kind a slot's type code plays as: its own, else OtherCodesKind.
constexpr AudioFileKind KindOfType(int code)
{
    const SoundKind* k = KindOfCode(code);
    return k ? k->kind : OtherCodesKind;
}

// The kind a DeviceType names, compared exactly; null for none.
const SoundKind* KindOfDeviceType(const QString& deviceType);

// The kind that one option per kind chooses, as "Play" and the file dialog
// read them: the first kind, other than OtherCodesKind, whose option `isOn`
// says is on; else OtherCodesKind, whose own option is not read (with
// neither on, the code is none of the kinds').
template <class IsOn>
const SoundKind& ChosenKind(IsOn&& isOn)
{
    for (const SoundKind& k : SoundKinds)
        if (k.kind != OtherCodesKind && isOn(int{k.code})) return k;
    return Kind(OtherCodesKind);
}

}  // namespace platform
