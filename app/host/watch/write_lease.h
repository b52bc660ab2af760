// Whether someone still holds a file open for writing, asked of the kernel without scanning /proc: a read
// lease (fcntl F_SETLEASE, F_RDLCK, on a read-only descriptor) is refused with EAGAIN while any descriptor
// of the file is open for writing, whoever holds it and through whichever of its names.
//
// A lease needs the file's owner (or CAP_LEASE) and a file system that grants them (local ones do; NFS and
// FUSE do not): elsewhere there is no answer, and the caller falls back on what it can see. The lease is
// let go at once; a writer that opens the file in that moment waits for it (microseconds) and would signal
// the process with SIGIO, which is ignored from the first call on (children get their signals reset).
//
// Any thread. Raises nothing.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// True while the file at `path` is open for writing somewhere; false when it is not; none when the system
// cannot tell (see above), or when there is no such file.
std::optional<bool> open_for_writing(const std::string& path);

}  // namespace velmora
