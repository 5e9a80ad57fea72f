#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// The one error type the adapters throw. `number` is the toolkit-style error
// number that handlers may read back (e.g. 68 "device unavailable").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, int number = 0)
        : std::runtime_error(what), number_(number) {}
    int number() const noexcept { return number_; }

private:
    int number_;
};

// Error numbers the forms look at.
namespace errnum {
inline constexpr int IllegalFunctionCall = 5;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int DiskNotReady = 71;
inline constexpr int PathNotFound = 76;
inline constexpr int InvalidPropertyValue = 380;
}  // namespace errnum

}  // namespace platform
