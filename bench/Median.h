#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The median of the runs' figures; -1 when there were none.
inline double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
