#pragma once

#include <stdexcept>
#include <string>

#include "platform/base/ErrorNumbers.h"

namespace platform {

// The one error type the adapters throw. `number` is one of errnum's error
// numbers, which handlers may read back (e.g. DeviceUnavailable).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, int number = 0)
        : std::runtime_error(what), number_(number) {}
    int number() const noexcept { return number_; }

private:
    int number_;
};

}  // namespace platform
