// Deadlines as poll() takes them.
#pragma once

#include <chrono>
#include <climits>

namespace velmora {

// Milliseconds left until `deadline`, rounded up so that a wait never ends just before it; 0 once passed.
inline int ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace velmora
