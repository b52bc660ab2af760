#include "host/watch/write_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "base/fd.h"

namespace velmora {

std::optional<bool> open_for_writing(const std::string& path) {
    static std::once_flag quiet;
    // A lease broken while held signals its holder; the default action of SIGIO would end the program.
    std::call_once(quiet, [] { std::signal(SIGIO, SIG_IGN); });
    // Without waiting: someone else's write lease would hold an open of ours for the lease break time.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) return true;
    return std::nullopt;  // EACCES: not the owner; EINVAL: no leases on this file system
}

}  // namespace velmora
