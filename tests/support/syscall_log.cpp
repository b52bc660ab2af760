// A library preloaded into velmora-cli (LD_PRELOAD) by the fault tests: it logs the calls that change names
// in the user's folders and those that make changes durable, as the program really makes them, one line
// per successful call, to the file named by VELMORA_SYSCALL_LOG (nothing without it):
//   <pid> fsync <path> <size>          fsync and fdatasync, with the file's size at that moment
//   <pid> rename <from> <to>           rename, renameat, renameat2 (and link, linkat: "link")
//   <pid> unlink <path>                unlink, unlinkat
// the fields parted by tabs. Paths are those of the descriptors (/proc/self/fd) or, for the *at calls,
// joined to their folder's.
// Lines are written whole with O_APPEND, so several processes and threads may share the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int log_fd() {
    static const int fd = [] {
        const char* path = std::getenv("VELMORA_SYSCALL_LOG");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string fd_path(int fd) {
    if (fd == AT_FDCWD) {
        char cwd[4096];
        return ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    }
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

std::string at_path(int dirfd, const char* path) {
    if (!path) return "?";
    if (path[0] == '/' || (dirfd == AT_FDCWD && path[0] == '\0')) return path;
    return fd_path(dirfd) + "/" + path;
}

void log_line(const std::string& what) {
    const int fd = log_fd();
    if (fd < 0) return;
    std::string line = std::to_string(::getpid()) + "\t" + what + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
}

void log_sync(int fd) {
    if (log_fd() < 0) return;
    struct stat st {};
    long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    log_line("fsync\t" + fd_path(fd) + "\t" + std::to_string(size));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static auto next = real<int (*)(int)>("fsync");
    int r = next(fd);
    if (r == 0) log_sync(fd);
    return r;
}

int fdatasync(int fd) {
    static auto next = real<int (*)(int)>("fdatasync");
    int r = next(fd);
    if (r == 0) log_sync(fd);
    return r;
}

int rename(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("rename");
    int r = next(from, to);
    if (r == 0) log_line("rename\t" + at_path(AT_FDCWD, from) + "\t" + at_path(AT_FDCWD, to));
    return r;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    int r = next(fromfd, from, tofd, to);
    if (r == 0) log_line("rename\t" + at_path(fromfd, from) + "\t" + at_path(tofd, to));
    return r;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    static auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    int r = next(fromfd, from, tofd, to, flags);
    if (r == 0) log_line("rename\t" + at_path(fromfd, from) + "\t" + at_path(tofd, to));
    return r;
}

int link(const char* from, const char* to) {
    static auto next = real<int (*)(const char*, const char*)>("link");
    int r = next(from, to);
    if (r == 0) log_line("link\t" + at_path(AT_FDCWD, from) + "\t" + at_path(AT_FDCWD, to));
    return r;
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    static auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    int r = next(fromfd, from, tofd, to, flags);
    if (r == 0) log_line("link\t" + at_path(fromfd, from) + "\t" + at_path(tofd, to));
    return r;
}

int unlink(const char* path) {
    static auto next = real<int (*)(const char*)>("unlink");
    int r = next(path);
    if (r == 0) log_line("unlink\t" + at_path(AT_FDCWD, path));
    return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
    static auto next = real<int (*)(int, const char*, int)>("unlinkat");
    int r = next(dirfd, path, flags);
    if (r == 0) log_line("unlink\t" + at_path(dirfd, path));
    return r;
}

}  // extern "C"
