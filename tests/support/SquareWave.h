#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace testsupport {

// A mono 16-bit 44.1 kHz wave of `frames` frames of a 441 Hz square tone,
// written byte by byte.
inline void WriteSquareWave(const std::filesystem::path& path, std::uint32_t frames)
{
    const std::uint32_t rate = 44100, bytes = frames * 2;
    auto u32 = [](std::ofstream& o, std::uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& o, std::uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    u32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);
    u16(o, 1);
    u32(o, rate);
    u32(o, rate * 2);
    u16(o, 2);
    u16(o, 16);
    o.write("data", 4);
    u32(o, bytes);
    for (std::uint32_t i = 0; i < frames; ++i) u16(o, (i / 50) % 2 ? 8000 : static_cast<std::uint16_t>(-8000));
}

}  // namespace testsupport
