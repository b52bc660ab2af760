#include "host/log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/sync.h"
#include "base/user_folders.h"
#include "host/platform.h"
#include "text/text.h"

namespace velmora::log {
namespace {

Mutex mu;
// The log file once set up; -1: standard error. Lives as long as the process.
int file_fd GUARDED_BY(mu) = -1;

// Text that is not UTF-8 is written with backslash escapes (\udcXX per byte), never dropped.
std::string printable(std::string_view s) {
    return text::with_escaped_bytes(s);
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
    return status == 0 && d ? d.get() : name;
}

std::string place(const SourceLocation& w) {
    // The source file relative to the tree it lives in, not the build machine's absolute path.
    std::string_view file = w.file_name();
    for (std::string_view top : {"/app/", "/tools/", "/tests/"}) {
        size_t at = file.rfind(top);
        if (at != std::string_view::npos) {
            file.remove_prefix(at + 1);
            break;
        }
    }
    return std::string(file) + ":" + std::to_string(w.line()) + " in " + w.function_name();
}

// "<type>: <message>" and "  raised at <file>:<line> in <function>".
std::string details(std::exception_ptr failure, const SourceLocation& caught) {
    std::string type, message, where;
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        type = demangle(typeid(e).name());
        message = e.what();
        where = "raised at " + place(e.where());
    } catch (const std::exception& e) {
        type = demangle(typeid(e).name());
        message = e.what();
        where = "caught at " + place(caught);
    } catch (...) {
        type = "unknown failure";
        where = "caught at " + place(caught);
    }
    return type + ": " + printable(message) + "\n  " + where + "\n";
}

std::string timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    // Milliseconds cut, not rounded.
    std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// $HOME as it is, even empty (the log then goes to the current folder), as the program has always read it.
std::string home_dir() {
    if (const char* home = std::getenv("HOME")) return home;
    return user_folders::home();
}

// The log's folder with its missing parents; true when it is there afterwards.
bool make_dirs(const std::string& dir) {
    try {
        files::make_dirs(dir, 0777);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string _log_path() {
    std::string home = home_dir();
    if (platform::is_macos())
        return paths::join(paths::join(home, "Library/Logs"), "VELMORA Audio Converter.log");
    return paths::join(home, ".velmora_audio_converter.log");
}

void _setup_logging() {
    std::string path = _log_path();
    std::string dir(paths::dir_name(path));
    int fd = -1;
    // The records name the user's files: a new log is the user's alone to read.
    if (make_dirs(dir)) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    MutexLock lock(mu);
    if (file_fd >= 0) ::close(file_fd);
    file_fd = fd;
}

void error(std::string_view message, std::exception_ptr failure, SourceLocation where) {
    std::string extra = failure ? details(failure, where) : std::string();
    MutexLock lock(mu);
    std::string record;
    if (file_fd >= 0) {
        record = timestamp() + " ERROR " + printable(message) + "\n" + extra;
        files::write_all(file_fd, record);  // nowhere left to report a failing log
    } else {
        record = "ERROR:root:" + printable(message) + "\n" + extra;
        files::write_all(STDERR_FILENO, record);
    }
}

}  // namespace velmora::log
