#pragma once

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// A file holding its own path below `root` (bytes as given), so reading a
// file shows which of several alike-looking names was opened.
inline void WriteNamed(const std::filesystem::path& root, const std::string& relative)
{
    std::ofstream(root / relative, std::ios::binary) << relative;
}

// The content of the file at these path bytes, or "<cannot open>".
inline std::string ReadBytes(const QByteArray& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in) return "<cannot open>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
