#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// Names a parameterised case after its `name` text, in the letters, digits
// and underscores that test names may hold.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};

}  // namespace testsupport
