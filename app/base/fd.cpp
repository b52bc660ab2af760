/*
 * Closes the old descriptor before taking over another's, leaving -1 behind to prevent double
 * closing.
 */
#include "base/fd.h"

#include <unistd.h>

namespace velmora {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace velmora
