// How many processors this program may run on.
#pragma once

namespace velmora {

// The processors the process may use (sched_getaffinity: taskset and container limits count), at least 1.
// Any thread.
int usable_cores();

}  // namespace velmora
