// Starting a child process for base/process.h (Child::start): the pipes it writes to, the clone, and all
// the child does until exec, as process.h promises it (descriptors, signals, death with the thread that
// started it, the search path). Used by process.cpp only.
//
// Errors: OsError with the errno and argv[0] when the child cannot be made or cannot run its program (the
// child is then reaped); Error for an argument that holds a NUL byte.
//
// Threads: any thread; the child gets SIGKILL when the calling thread ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace velmora::process {

// A pipe whose two ends are close-on-exec and above the standard streams, so that the child's dup2 onto 1
// and 2 can never clobber one of them when our own standard streams were closed.
std::pair<Fd, Fd> make_pipe(const std::string& program);

// A child running its program: its pid, to be reaped by the caller, and a descriptor for the process.
struct Spawned {
    pid_t pid;
    Fd pidfd;
};

// Starts argv (not empty) with `out` and `err`, when not -1, as its standard output and error, and `pass`
// as its descriptors 3, 4, ...; returns once the child runs the program.
Spawned spawn(const std::vector<std::string>& argv, int out, int err, const std::vector<int>& pass);

}  // namespace velmora::process
