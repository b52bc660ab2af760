/*
 * Reads a small file whole into a string, or replaces one by filling a temporary and renaming it
 * into place. Reading turns each failure into an empty string, so a caller cannot tell it from an
 * empty file, whereas writing throws. The cache folder is only worked out as a path here;
 * directories come into being when a file is written.
 */
#include "media/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "media/oserror.h"
#include "media/process.h"
#include "text/paths.h"

namespace velmora::media {
namespace {

void write_all(int fd, const std::string& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so each round resumes at `done`.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno(path);
        done += static_cast<size_t>(n);
    }
}

// Works from the top down by recursion: with only /a present, /a/b/c first makes /a/b, then
// itself.
void make_dirs(const std::string& dir) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    std::string parent = paths::dir_name(dir);
    if (!parent.empty() && parent != dir) make_dirs(parent);
    // Another process may create the folder between the stat and this call, so EEXIST counts as
    // success.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(dir);
}

}  // namespace

std::string cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return paths::join(xdg, "velmora-audio-converter");
    const char* home = std::getenv("HOME");
    if (home && *home) return paths::join(paths::join(home, ".cache"), "velmora-audio-converter");
    return {};
}

std::string read_small_file(const std::string& path, size_t max) {
    // Never waits on a pipe put there, never reads through a link: only a regular file of ours counts.
    process::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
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
        // The file can grow after fstat, so the limit is checked again on the bytes really read.
        if (out.size() > max) return {};
    }
    return out;
}

void replace_small_file(const std::string& path, const std::string& bytes) {
    make_dirs(paths::dir_name(path));
    // Being in the same folder keeps the rename within one file system; mkostemp overwrites the
    // X's, so `tmp` then holds the real name.
    std::string tmp = path + ".XXXXXX";
    int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (raw < 0) throw_errno(tmp);
    process::Fd fd(raw);
    try {
        write_all(fd.get(), bytes, tmp);
        // Flushed before the rename, or a crash could leave the final name on incomplete data.
        if (::fsync(fd.get()) != 0) throw_errno(tmp);
        fd.reset();
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno(tmp, path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

}  // namespace velmora::media
