#include "platform/mci/SoundKinds.h"

#include <cstring>

namespace platform {

const SoundKind* KindOfDeviceType(const QString& deviceType)
{
    for (const SoundKind& k : SoundKinds)
        if (deviceType == QLatin1String(k.deviceType)) return &k;
    return nullptr;
}

namespace {

std::uint32_t BigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

bool LooksLikeWave(const unsigned char* bytes, std::size_t size)
{
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

namespace {

// Reads a variable-length quantity of at most four bytes within [at, end).
bool ReadVarLen(const unsigned char* bytes, std::size_t& at, std::size_t end, std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const unsigned char b = bytes[at++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80u) == 0) return true;
    }
    return false;
}

// Every event of one track is well formed: the synthesizer's own reader
// accepts junk and then plays silence that never ends, or ends at once.
bool WellFormedTrack(const unsigned char* bytes, std::size_t at, std::size_t end)
{
    unsigned char running = 0;
    while (at < end) {
        std::uint32_t delta = 0;
        if (!ReadVarLen(bytes, at, end, delta) || at >= end) return false;
        unsigned char status = bytes[at];
        if (status & 0x80u) {
            ++at;
        } else {
            if (running == 0) return false;  // a data byte with no status before it
            status = running;
        }
        if (status == 0xFF) {
            running = 0;
            if (at >= end) return false;
            const unsigned char type = bytes[at++];
            std::uint32_t length = 0;
            if (!ReadVarLen(bytes, at, end, length) || length > end - at) return false;
            if (type == 0x51) {  // tempo: 0 microseconds a beat would never advance
                if (length != 3) return false;
                if ((bytes[at] | bytes[at + 1] | bytes[at + 2]) == 0) return false;
            }
            at += length;
            if (type == 0x2F) return true;  // end of track
        } else if (status == 0xF0 || status == 0xF7) {
            running = 0;
            std::uint32_t length = 0;
            if (!ReadVarLen(bytes, at, end, length) || length > end - at) return false;
            at += length;
        } else if (status >= 0xF0) {
            return false;  // system messages have no place in a file
        } else {
            running = status;
            const std::size_t data = (status & 0xF0u) == 0xC0u || (status & 0xF0u) == 0xD0u ? 1 : 2;
            if (data > end - at) return false;
            for (std::size_t i = 0; i < data; ++i)
                if (bytes[at + i] & 0x80u) return false;
            at += data;
        }
    }
    return true;
}

}  // namespace

bool StartsLikeMidi(const unsigned char* bytes, std::size_t size)
{
    return size >= 14 && std::memcmp(bytes, "MThd", 4) == 0;
}

bool LooksLikeMidi(const unsigned char* bytes, std::size_t size)
{
    if (size < 14 || std::memcmp(bytes, "MThd", 4) != 0) return false;
    const std::uint32_t headerLength = BigEndian32(bytes + 4);
    // Division 0 (no ticks in a beat, or no frames in a second) is invalid,
    // and a song in it would never advance.
    if (headerLength < 6 || (bytes[12] == 0 && bytes[13] == 0)) return false;
    // Other chunk types may come between the tracks; every track must lie
    // inside the file and read cleanly. The header's count of tracks must be
    // there, each chunk before the last of them typed in four printable
    // characters: the synthesizer's player looks for the tracks chunk by
    // chunk and, past a type that is not text, never stops looking. What
    // follows the last track it does not read.
    const unsigned declaredTracks = (unsigned{bytes[10]} << 8) | bytes[11];
    unsigned tracks = 0;
    std::size_t at = 8 + std::size_t{headerLength};
    while (tracks < declaredTracks && at <= size && size - at >= 8) {
        for (int i = 0; i < 4; ++i)
            if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7E) return false;
        const std::uint32_t length = BigEndian32(bytes + at + 4);
        const std::size_t body = at + 8;
        if (length > size - body) return false;
        if (std::memcmp(bytes + at, "MTrk", 4) == 0) {
            if (!WellFormedTrack(bytes, body, body + length)) return false;
            ++tracks;
        }
        at = body + length;
    }
    return tracks > 0 && tracks >= declaredTracks;
}

}  // namespace platform
