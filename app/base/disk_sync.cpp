/*
 * Flushes files and folders with fsync, first reporting the step to an optional observer shared by
 * all threads under one mutex.
 */
#include "base/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/disk_sync_testing.h"
#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/sync.h"

namespace velmora::disk {
namespace {

Mutex observer_mu;
std::function<void(std::string_view, const std::string&)> observer GUARDED_BY(observer_mu);

// The observer runs with the mutex held, so it must not call back into these functions or replace
// itself from inside the call.
void observe(std::string_view step, const std::string& path) {
    MutexLock lock(observer_mu);
    if (observer) observer(step, path);
}

}  // namespace

void sync_file(int fd, const std::string& path) {
    observe("sync file", path);
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw_errno(path);
    }
}

void sync_folder(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    // A failed open leaves -1 here; the step is still reported, and the flush is skipped.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sync_folder(fd.get(), folder);
}

void sync_folder(int fd, const std::string& folder) {
    observe("sync folder", folder);
    if (fd >= 0) ::fsync(fd);
}

void note_placed(const std::string& path) {
    observe("placed", path);
}

void observe_disk_sync_for_tests(std::function<void(std::string_view, const std::string&)> fn) {
    MutexLock lock(observer_mu);
    observer = std::move(fn);
}

}  // namespace velmora::disk
