// System calls made again when a signal interrupted them, in one place: a call that fails with EINTR did
// nothing, and the caller wants what the call would have done.
//
// Any thread. Raises nothing of its own.
#pragma once

#include <cerrno>

namespace velmora {

// Calls `call` (a system call that returns -1 and sets errno when it fails) again for as long as it fails
// with EINTR, and returns its first other result, errno as that call left it. A call whose arguments
// change with time (a poll's timeout left until a deadline) computes them inside `call`, afresh each time.
template <class Call>
auto retry_eintr(Call&& call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

}  // namespace velmora
