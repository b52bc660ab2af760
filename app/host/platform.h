// Run-time tests of the operating system. Features that exist only on macOS (notifications, reveal in the
// file manager, the Logs folder) are chosen by these, so both paths are compiled everywhere; and the
// processors a batch may use.
#pragma once

namespace velmora::platform {

// True when the kernel is Darwin.
bool is_macos();

// The number of processors the calling thread may run on (its affinity mask, as `taskset` or a container
// limits it; new threads inherit it), at least 1.
int usable_cores();

}  // namespace velmora::platform
