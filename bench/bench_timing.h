#pragma once

#include <chrono>

namespace bench {

// Seconds one run takes, or -1 when it failed.
template <typename Run>
double Seconds(Run run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace bench
