#include "base/cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace velmora {

int usable_cores() {
    // Masks for up to 64k processors; a kernel with more than that says EINVAL, and then the count of
    // all processors is the best answer left.
    struct Free {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    for (int cpus = CPU_SETSIZE; cpus <= 65536; cpus *= 2) {
        std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(cpus));
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) return std::max(1, CPU_COUNT_S(size, set.get()));
        if (errno != EINVAL) break;
    }
    unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? static_cast<int>(all) : 1;
}

}  // namespace velmora
