/*
 * Decides how WebKit will run and clears up after it. prepare_webkit_environment sets rendering
 * variables where there is no GPU and asks sandbox_can_run, which starts a real bubblewrap process
 * and waits for it. WebKitLeftovers works in two steps: its constructor records which folders
 * exist, and remove() later relies on that record to tell what may be deleted.
 */
#include "window/webkit_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "base/eintr.h"

extern char** environ;

namespace velmora {
namespace {

// Where WebKitGTK itself looks for bubblewrap.
constexpr const char* BWRAP = "/usr/bin/bwrap";

// An empty value counts as unset, but "0" counts as set.
bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// g_get_user_runtime_dir()'s folder, without creating it as that does when it falls back to the cache.
std::string runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir && *dir ? dir : g_get_user_cache_dir();
}

}  // namespace

bool sandbox_can_run() {
    if (::access(BWRAP, X_OK) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's streams go to /dev/null, so a failing trial prints nothing on the user's
    // terminal.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                         0);
    // The namespaces WebKit asks for, around a program that does nothing.
    const char* argv[] = {BWRAP,
                          "--unshare-all",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "true",
                          nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, BWRAP, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself; on failure there is no child to wait for.
    if (rc != 0) return false;
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return false;
    // A child killed by a signal has no exit status and counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

WebKitEnvironment prepare_webkit_environment() {
    if (::access("/dev/dri", F_OK) != 0) {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    }
    WebKitEnvironment env;
    // The variable is tested first, so no trial process is started when the sandbox is turned off.
    env.sandbox = !is_set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") && sandbox_can_run();
    return env;
}

// The two subfolders are built from runtime_dir_, which is declared, and so initialized, before
// them.
WebKitLeftovers::WebKitLeftovers()
    : runtime_dir_(runtime_dir()),
      instances_dir_((std::filesystem::path(runtime_dir_) / ".flatpak").string()),
      proxies_dir_((std::filesystem::path(runtime_dir_) / "webkitgtk").string()) {
    runtime_dir_existed_ = ::access(runtime_dir_.c_str(), F_OK) == 0;
    instances_dir_existed_ = ::access(instances_dir_.c_str(), F_OK) == 0;
    proxies_dir_existed_ = ::access(proxies_dir_.c_str(), F_OK) == 0;
}

void WebKitLeftovers::remove() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The closing dash keeps other processes out: for pid 12, "webkit-12-" does not match
    // "webkit-123-1".
    const std::string mine = "webkit-" + std::to_string(::getpid()) + "-";
    for (fs::directory_iterator it(instances_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Kept apart from `ec`, which ends the loop: one folder that cannot be removed does not
        // stop the others.
        std::error_code ignored;
        if (name.starts_with(mine)) fs::remove_all(it->path(), ignored);
    }
    // A folder that existed before may serve another WebKit program of the user's: left as it is.
    if (!proxies_dir_existed_) fs::remove_all(proxies_dir_, ec);
    // Only when empty: rmdir refuses anything else.
    if (!instances_dir_existed_) ::rmdir(instances_dir_.c_str());
    // Last, because the other two folders lie inside this one and rmdir needs it empty.
    if (!runtime_dir_existed_) ::rmdir(runtime_dir_.c_str());
}

}  // namespace velmora
