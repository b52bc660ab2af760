// Making a placed result survive a power cut: its bytes reach the disk before it gets its name, and the
// name reaches the disk right after. A crash then leaves either no file under the final name or the whole
// one, never an empty or partial file.
//
// Any thread. Failures: OsError (sync_file only).
#pragma once

#include <string>

namespace velmora::disk {

// Flushes the file behind `fd` (named `path` in messages) to disk: OsError when the system cannot (a full
// disk that only shows at this point, an I/O error): its bytes must not be trusted then.
void sync_file(int fd, const std::string& path);

// Flushes the folder's entries (names given, removed or created in it) to disk. The result is in place by
// then whatever happens here, so a folder that cannot be flushed (a file system that does not support it)
// is left as it is.
void sync_folder(const std::string& folder);
// As above, for the folder open as `fd` (named `folder` for the observer).
void sync_folder(int fd, const std::string& folder);

// Tells the observer of the steps (see disk_sync_testing.h) that `path` got its final name.
void note_placed(const std::string& path);

}  // namespace velmora::disk
