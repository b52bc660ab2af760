/*
 * Creates folder chains, identifies files by their stat data, and reads and replaces small files.
 * Replacement builds on the other helpers: parents are made first, then a temporary file is
 * written in full, flushed and renamed. Failures reach the caller as exceptions, except in the
 * plain write loop, which returns false with errno set, and the small-file reader, which returns
 * an empty string.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"

namespace velmora::files {
namespace {

// Tries the folder itself first and climbs only when that fails, so an existing parent costs no
// extra call. Parents are appended to `made` before their children.
void make_each(const std::string& dir, mode_t mode, std::vector<std::string>& made) {
    if (dir.empty()) return;
    if (::mkdir(paths::c_path(dir), mode) == 0) {
        made.push_back(dir);
        return;
    }
    int code = errno;
    // A missing parent is made first; a parent that is no folder says so itself.
    if (code == ENOENT || code == ENOTDIR) {
        // With a plain file at /m/MP3, making /m/MP3/x fails with ENOTDIR; the recursion then gets
        // EEXIST for /m/MP3 and throws, naming the real obstacle.
        std::string parent = paths::dir_name(dir);
        if (!parent.empty() && parent != dir) {
            make_each(parent, mode, made);
            if (::mkdir(dir.c_str(), mode) == 0) {
                made.push_back(dir);
                return;
            }
            code = errno;
        }
    }
    struct stat st {};
    // stat follows links, so a link to a folder is accepted, as is a folder that someone else made
    // between the calls.
    if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    if (code == EEXIST) throw InTheWay(code, dir);
    throw OsError(code, dir);
}

std::string in_the_way(const std::string& dir) {
    std::string in = paths::dir_name(dir);
    return "A file named " + std::string(paths::base_name(dir)) + " is in the way in " +
           (in.empty() ? "." : in);
}

}  // namespace

// Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The change time stays
// unset.
FileId id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::lstat(paths::c_path(path), &st) == 0) return id_of(st);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw_errno(path);
}

FileId file_id(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(path);
    return id_of(st);
}

InTheWay::InTheWay(int code, const std::string& dir, SourceLocation where)
    : OsError(in_the_way(dir), code, where) {}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for callers that report it;
            // retrying could loop forever.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::vector<std::string> make_dirs(const std::string& dir, mode_t mode) {
    std::vector<std::string> made;
    make_each(dir, mode, made);
    return made;
}

std::vector<std::string> missing_dirs(const std::string& dir) {
    std::vector<std::string> missing;
    for (std::string d = dir; !d.empty();) {
        struct stat st {};
        // lstat makes a dangling link count as present. Any error but ENOENT also ends the climb,
        // since nothing above can then be called missing.
        if (::lstat(paths::c_path(d), &st) == 0 || errno != ENOENT) break;
        missing.insert(missing.begin(), d);
        std::string parent = paths::dir_name(d);
        if (parent == d) break;
        d = std::move(parent);
    }
    return missing;
}

// A relative XDG_CACHE_HOME is ignored in favour of HOME. The result is empty when neither is
// usable, so callers must check before joining a name to it.
std::string cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return paths::join(xdg, "velmora-audio-converter");
    const char* home = std::getenv("HOME");
    if (home && *home) return paths::join(paths::join(home, ".cache"), "velmora-audio-converter");
    return {};
}

std::string read_small_file(const std::string& path, size_t max) {
    // Never waits on a pipe put there, never reads through a link: only a regular file of ours counts.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > max)
        return {};
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // The file may grow after the fstat above, so the limit is enforced again on the bytes
        // actually read. Exactly `max` bytes are still accepted.
        if (out.size() > max) return {};
    }
    return out;
}

void replace_small_file(const std::string& path, const std::string& bytes) {
    make_dirs(paths::dir_name(path), 0700);
    // The temporary file sits in the same folder because rename replaces a file atomically only
    // within one file system.
    std::string tmp = path + ".XXXXXX";
    int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (raw < 0) throw_errno(tmp);
    Fd fd(raw);
    try {
        if (!write_all(fd.get(), bytes)) throw_errno(tmp);
        // Flushing must precede the rename, or a crash could leave the final name on a file whose
        // bytes never reached the disk.
        if (::fsync(fd.get()) != 0) throw_errno(tmp);
        fd.reset();
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno(tmp, path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

}  // namespace velmora::files
