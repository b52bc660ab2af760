// Conversion to a 320 kbit/s CBR MP3 through a ".part" file, with progress, stop, and the process-wide
// registry that lets the end of the process stop every running engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <cerrno>
#include <cmath>
#include <csignal>

#include "base/sync.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/oserror.h"
#include "media/process.h"
#include "text/paths.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// How long the end of the process lets a terminated engine finish before killing it.
constexpr std::chrono::milliseconds ABORT_GRACE{5'000};

// ---- the registry of running conversions ----

struct Running {
    process::Fd pidfd;  // our own reference to the engine: valid however and whenever it is reaped
    std::string part;
    std::atomic<bool> aborted = false;  // set under registry_mu
};

Mutex registry_mu;
std::vector<Running*> registry GUARDED_BY(registry_mu);
bool shutting_down GUARDED_BY(registry_mu) = false;

// One conversion's entry in the registry, from the engine's start to the conversion's end.
class Registration {
  public:
    // Raises Cancelled when the process is already shutting down.
    Registration(int pidfd, std::string part) {
        int fd = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw_errno(part);
        entry_.pidfd = process::Fd(fd);
        entry_.part = std::move(part);
        MutexLock lock(registry_mu);
        if (shutting_down) {
            // The end of the process came while this engine was starting: it must not leave a part file.
            process::signal_pidfd(entry_.pidfd.get(), SIGKILL);
            process::wait_pidfd(entry_.pidfd.get(), std::nullopt);
            unlink(entry_.part.c_str());
            throw Cancelled();
        }
        registry.push_back(&entry_);
        listed_ = true;
    }
    ~Registration() {
        MutexLock lock(registry_mu);
        unlist();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    bool aborted() const { return entry_.aborted.load(); }

    // Runs the conversion's last steps (`finish(aborted)`) under the registry's lock, so that the end of the
    // process and the placing of a result never interleave.
    template <class Finish>
    std::string finish(Finish&& finish) {
        MutexLock lock(registry_mu);
        unlist();
        return finish(entry_.aborted);
    }

  private:
    void unlist() REQUIRES(registry_mu) {
        if (!listed_) return;
        std::erase(registry, &entry_);
        listed_ = false;
    }

    Running entry_;
    bool listed_ = false;
};

// ---- files ----

// Creates `dir` and its missing parents; an existing directory is fine, anything else there is an error.
void make_dirs(const std::string& dir) {
    if (dir.empty()) return;
    if (mkdir(paths::c_path(dir), 0777) == 0) return;
    int code = errno;
    if (code == ENOENT) {
        std::string parent = paths::dir_name(dir);
        if (!parent.empty() && parent != dir) {
            make_dirs(parent);
            if (mkdir(dir.c_str(), 0777) == 0) return;
            code = errno;
        }
    }
    struct stat st;
    if (code == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw OsError(code, dir);
}

// Deletes the part file; its absence is fine, any other failure goes to the caller.
void remove_part(const std::string& part) {
    if (unlink(part.c_str()) != 0 && errno != ENOENT) throw_errno(part);
}

std::vector<std::string> engine_args(const std::string& engine, const std::string& src,
                                     const std::string& part, std::string_view artist,
                                     std::string_view title) {
    std::vector<std::string> args = {engine,
                                     "-hide_banner",
                                     "-nostdin",
                                     "-y",
                                     "-v",
                                     "error",
                                     "-i",
                                     src,
                                     "-vn",
                                     "-map",
                                     "0:a:0",
                                     "-map_metadata",
                                     "-1",
                                     "-c:a",
                                     "libmp3lame",
                                     "-b:a",
                                     std::to_string(MP3_KBPS) + "k",
                                     "-id3v2_version",
                                     "3"};
    if (!artist.empty()) {
        args.push_back("-metadata");
        args.push_back("artist=" + std::string(artist));
    }
    if (!title.empty()) {
        args.push_back("-metadata");
        args.push_back("title=" + std::string(title));
    }
    for (const char* a : {"-f", "mp3", "-progress", "pipe:1", "-nostats"}) args.emplace_back(a);
    args.push_back(part);
    return args;
}

}  // namespace

// ---- progress and failure text ----

std::optional<double> out_time(std::string_view line) {
    if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms=")) return std::nullopt;
    std::u32string decoded = text::decode(line.substr(12));
    std::u32string_view v = text::trim_ws(decoded);
    bool negative = false;
    if (!v.empty() && (v[0] == U'+' || v[0] == U'-')) {
        negative = v[0] == U'-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    double value = 0;
    for (char32_t c : v) {
        if (!u_isdigit(static_cast<UChar32>(c))) return std::nullopt;
        value = value * 10 + u_charDigitValue(static_cast<UChar32>(c));
    }
    return (negative ? -value : value) / 1'000'000;
}

std::optional<int> percent_of(double t, std::optional<double> duration) {
    if (!duration || !std::isfinite(*duration) || *duration <= 0 || !(t >= 0)) return std::nullopt;
    double p = t / *duration * 100;
    return p >= 99 ? 99 : static_cast<int>(p);
}

std::string error_message(const std::vector<std::string>& error_lines, int status) {
    std::string joined;
    for (size_t i = 0; i < error_lines.size(); ++i) {
        if (i) joined += '\n';
        joined += error_lines[i];
    }
    std::u32string decoded = text::decode(joined);
    std::u32string_view all = text::trim_ws(decoded);
    if (all.empty()) return "ffmpeg failed (code " + std::to_string(status) + ")";
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (text::is_line_break(all[i])) start = i + 1;
    }
    return text::encode(all.substr(start));
}

// ---- convert ----

std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, std::string_view artist,
                    std::string_view title) {
    {
        MutexLock lock(registry_mu);
        if (shutting_down) throw Cancelled();
    }
    const std::string part = dest + ".part";
    paths::c_path(part);
    make_dirs(paths::dir_name(dest));
    const std::string engine = paths::as_program(find_ffmpeg());

    // From here on, every way out kills and reaps a running engine and joins its error reader.
    process::Stream run(engine_args(engine, src, part, artist, title));
    Registration registration(run.child().pidfd(), part);

    int last = -1;
    while (std::optional<std::string> line = run.next_line()) {
        if (stop.load() || registration.aborted()) {
            run.terminate();
            run.stop_reading();
            break;
        }
        std::optional<double> t = out_time(text::to_valid_utf8(*line));
        if (!t) continue;
        std::optional<int> percent = percent_of(*t, duration);
        if (percent && *percent != last) {
            progress(*percent);
            last = *percent;
        }
    }
    const int status = run.wait();  // no time limit, also after a stop request
    const std::vector<std::string> error_lines = run.error_lines();

    return registration.finish([&](bool aborted) {
        if (stop.load() || aborted) {
            remove_part(part);
            throw Cancelled();
        }
        if (status != 0) {
            std::vector<std::string> decoded;
            decoded.reserve(error_lines.size());
            for (const std::string& l : error_lines) decoded.push_back(text::to_valid_utf8(l));
            remove_part(part);
            throw ConvertError(error_message(decoded, status));
        }
        if (rename(part.c_str(), dest.c_str()) != 0) throw_errno(part, dest);
        return dest;
    });
}

void abort_conversions() {
    MutexLock lock(registry_mu);
    shutting_down = true;
    for (Running* r : registry) {
        r->aborted = true;
        process::signal_pidfd(r->pidfd.get(), SIGTERM);
    }
    auto deadline = std::chrono::steady_clock::now() + ABORT_GRACE;
    for (Running* r : registry) {
        if (!process::wait_pidfd(r->pidfd.get(), deadline)) {
            process::signal_pidfd(r->pidfd.get(), SIGKILL);
            process::wait_pidfd(r->pidfd.get(), std::nullopt);
        }
    }
    for (Running* r : registry) unlink(r->part.c_str());  // at exit there is no one left to tell of a failure
}

}  // namespace velmora::media
