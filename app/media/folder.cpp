/*
 * Holds a directory by descriptor and answers from that descriptor, since the path may come to
 * lead elsewhere. Opening throws when no handle can be had; the later queries fall back to a
 * default instead.
 */
#include "media/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/oserror.h"
#include "base/paths.h"
#include "naming/fit_name.h"

namespace velmora::media {

Folder Folder::open(const std::string& path) {
    const std::string dir = path.empty() ? "." : path;
    int fd = ::open(paths::c_path(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may write into but not list: still a handle, only one that cannot be flushed.
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_errno(dir);
    return Folder(Fd(fd), path);
}

std::string Folder::path() const {
    struct stat mine {};
    if (::fstat(fd_.get(), &mine) != 0) return planned_;
    struct stat there {};
    const std::string dir = planned_.empty() ? "." : planned_;
    // Device and inode together tell whether the planned path still leads to the held folder.
    if (::stat(dir.c_str(), &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
        return planned_;
    // The link text of a removed folder ends in " (deleted)", which is no usable path.
    if (mine.st_nlink == 0) return planned_;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd_.get())).c_str(), buf, sizeof buf);
    // A full buffer may hold a cut-off path; readlink adds no closing zero, so the length is
    // passed on.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return planned_;
    return std::string(buf, static_cast<size_t>(n));
}

bool Folder::removed() const {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
}

size_t Folder::name_max() const {
    // -1 means no limit as well as failure; both take the default.
    long max = ::fpathconf(fd_.get(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : naming::NAME_MAX_BYTES;
}

}  // namespace velmora::media
