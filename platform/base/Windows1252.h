#pragma once

#include <algorithm>
#include <iterator>
#include <optional>

namespace platform {

// The 8-bit code page older files and file names were written in. Bytes below
// 0x80 and from 0xA0 up are the characters of the same number; the five bytes
// of 0x80-0x9F that it leaves undefined map to the control characters of the
// same number, so every byte has a character of its own and comes back.
namespace windows1252 {

inline constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t ToChar(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t{b}; }

// The byte that stands for c; none for a character outside the code page.
constexpr std::optional<unsigned char> ToByte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    const auto* at = std::find(std::begin(kHigh), std::end(kHigh), c);
    if (at == std::end(kHigh)) return std::nullopt;
    return static_cast<unsigned char>(0x80 + (at - std::begin(kHigh)));
}

}  // namespace windows1252

}  // namespace platform
