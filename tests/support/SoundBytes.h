#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Sound files for the tests and benchmarks, written byte by byte.
namespace testsupport {

using Bytes = std::vector<unsigned char>;

// `value` in `size` bytes, little endian unless asked otherwise.
inline void Put(Bytes& out, std::uint32_t value, int size, bool bigEndian = false)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<unsigned char>(value >> (bigEndian ? 8 * (size - 1 - i) : 8 * i)));
}

inline void Put(Bytes& out, const char* text)
{
    // Byte by byte: GCC 12 at -O2 reports a range insert into an empty
    // vector here as an overflow (a false -Wstringop-overflow).
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A MIDI file of one track holding `track` as it stands (no end added); the
// header's fields, and the track's declared length when not 0, as given.
inline Bytes MidiFile(const Bytes& track, std::uint16_t format = 0, std::uint16_t tracks = 1,
                      std::uint16_t division = 480, std::uint32_t declaredTrack = 0)
{
    Bytes m;
    Put(m, "MThd");
    Put(m, 6, 4, true);
    Put(m, format, 2, true);
    Put(m, tracks, 2, true);
    Put(m, division, 2, true);
    Put(m, "MTrk");
    Put(m, declaredTrack ? declaredTrack : static_cast<std::uint32_t>(track.size()), 4, true);
    m.insert(m.end(), track.begin(), track.end());
    return m;
}

// The fmt chunk's fields as a wave file declares them, right or wrong.
struct WaveFormat {
    std::uint16_t tag = 1, channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t blockAlign = 2, bits = 16;
    std::uint32_t size = 16;  // of the fmt chunk as declared
};

// A RIFF/WAVE header, its fmt chunk and the head of a data chunk declared
// `dataSize` bytes long; the samples are the caller's to append.
inline Bytes WaveHeader(const WaveFormat& f, std::uint32_t dataSize)
{
    Bytes w;
    Put(w, "RIFF");
    Put(w, 36 + dataSize, 4);
    Put(w, "WAVEfmt ");
    Put(w, f.size, 4);
    Put(w, f.tag, 2);
    Put(w, f.channels, 2);
    Put(w, f.rate, 4);
    Put(w, f.rate * f.blockAlign, 4);
    Put(w, f.blockAlign, 2);
    Put(w, f.bits, 2);
    Put(w, "data");
    Put(w, dataSize, 4);
    return w;
}

// Mono 16-bit wave audio at 44.1 kHz holding `samples`.
inline Bytes Wave(const std::vector<std::int16_t>& samples)
{
    Bytes w = WaveHeader({}, static_cast<std::uint32_t>(2 * samples.size()));
    for (std::int16_t s : samples) Put(w, static_cast<std::uint16_t>(s), 2);
    return w;
}

// A mono 16-bit 44.1 kHz wave of `frames` frames of a 441 Hz square tone.
inline void WriteSquareWave(const std::filesystem::path& path, std::uint32_t frames)
{
    std::vector<std::int16_t> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) samples[i] = (i / 50) % 2 ? 8000 : -8000;
    WriteFile(path, Wave(samples));
}

}  // namespace testsupport
