#pragma once

namespace platform {

// Counts a stretch of code during which a control's own signal handlers must
// stay quiet (while it clears or refills itself); nests.
class QuietScope {
public:
    explicit QuietScope(int& depth) : depth_(depth) { ++depth_; }
    ~QuietScope() { --depth_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    int& depth_;
};

}  // namespace platform
