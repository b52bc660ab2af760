/*
 * Asks the kernel for its name once and keeps the answer; a failing uname() counts as not macOS.
 * Core counts come from base.
 */
#include "host/platform.h"

#include <sys/utsname.h>

#include <cstring>

#include "base/cores.h"

namespace velmora::platform {

bool is_macos() {
    static const bool macos = [] {
        utsname u{};
        return uname(&u) == 0 && std::strcmp(u.sysname, "Darwin") == 0;
    }();
    return macos;
}

int usable_cores() {
    return velmora::usable_cores();
}

}  // namespace velmora::platform
