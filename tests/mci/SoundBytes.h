#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Sound files for the control's tests, written byte by byte.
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
    out.insert(out.end(), text, text + std::char_traits<char>::length(text));
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
