#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/mci/Playability.h"

namespace platform {

// What the file checks' helper (sounds-check) and the program say to each
// other over the helper's socket: a question is the path's length (native
// uint32), its kind (one byte, AudioFileKind's value) and its bytes; the
// answer is one byte, a Playability.
namespace checkhelper {

// The helper's end of the socket, the only descriptor beside 0-2 (which are
// /dev/null) that it is given.
constexpr int Fd = 3;
// Sent once by a helper as it starts to serve, before any answer: a helper
// that goes before it never ran (it could not load, say), which tells
// nothing of the file it was asked about.
constexpr unsigned char Ready = 0xFF;
// The longest path a helper takes (the system's own limit is far below).
constexpr std::uint32_t MaxPathBytes = 1u << 20;

using Check = std::function<Playability(const std::string& encodedPath, AudioFileKind kind)>;

// Answers questions on `fd` with `check`, one at a time, until the program's
// end of the socket closes; returns the helper's exit status.
int Serve(int fd, const Check& check);

// Sends all `size` bytes over the socket `fd`, through interruptions and
// without SIGPIPE; false when the peer went.
bool SendFully(int fd, const void* from, std::size_t size);

}  // namespace checkhelper
}  // namespace platform
