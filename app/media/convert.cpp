// Conversion to a 320 kbit/s CBR MP3 through a ".part" file, with progress, stop, and the process-wide
// registry that lets the end of the process stop every running engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>

#include "base/disk_sync.h"
#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/id3_comment.h"
#include "media/part_file.h"
#include "media/source_file.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// How often a running conversion looks at the stop flag while the engine prints nothing.
constexpr std::chrono::milliseconds STOP_TICK{50};
// How long a stopped engine may take to finish after SIGTERM before it is killed.
constexpr std::chrono::milliseconds STOP_GRACE{3'000};
// The engine's output: the part file, passed as its first descriptor after the standard ones (3).
constexpr std::string_view PART_PATH = "/dev/fd/3";
// Lines of the engine's output longer than this keep only their start.
constexpr size_t MAX_LINE = 4096;
// Error lines kept for the failure message: the last few that are not blank.
constexpr size_t KEPT_ERROR_LINES = 4;

// ---- the registry of running conversions ----

struct Running {
    Fd pidfd;  // our own reference to the engine (none until it started; set under registry_mu)
    PartFile* part = nullptr;           // removed at the end of the process; placed only once unlisted
    std::atomic<bool> aborted = false;  // set under registry_mu
};

Mutex registry_mu;
std::vector<Running*> registry GUARDED_BY(registry_mu);
bool shutting_down GUARDED_BY(registry_mu) = false;

// One conversion's entry in the registry, from the creation of its part file to the conversion's end: an
// end of the process that comes while the engine is still starting must find the part file too.
class Registration {
  public:
    // Raises Cancelled when the process is already shutting down.
    explicit Registration(PartFile& part) {
        entry_.part = &part;
        MutexLock lock(registry_mu);
        if (shutting_down) throw Cancelled();
        registry.push_back(&entry_);
        listed_ = true;
    }
    // The engine, once started. Raises Cancelled (the engine killed and reaped) when the end of the process
    // came while it was starting.
    void attach(int pidfd) {
        int fd = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw_errno(entry_.part->path());
        MutexLock lock(registry_mu);
        entry_.pidfd = Fd(fd);
        if (shutting_down) {
            process::signal_pidfd(entry_.pidfd.get(), SIGKILL);
            process::wait_pidfd(entry_.pidfd.get(), std::nullopt);
            throw Cancelled();
        }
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

// Creates `dir` and its missing parents (see files::make_dirs), telling `changes` before and after. Each
// folder made is flushed into its parent, so that a result placed in it outlives a power cut along with it.
void make_dirs(const std::string& dir, Changes* changes) {
    if (changes) {
        for (const std::string& missing : files::missing_dirs(dir)) changes->making_folder(missing);
    }
    for (const std::string& made : files::make_dirs(dir, 0777)) {
        disk::sync_folder(paths::dir_name(made));
        if (!changes) continue;
        if (std::optional<files::FileId> id = files::file_id(made)) changes->made_folder(made, *id);
    }
}

// True when the line holds anything but white space (is_ws), after decoding as the message does.
bool has_text(std::string_view line) {
    bool high = false;
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            high = true;
        } else if (!text::is_ws(b)) {
            return true;
        }
    }
    if (!high) return false;
    return !text::trim_ws(text::decode(text::to_valid_utf8(line))).empty();
}

// What the failure message needs of the engine's error output, in bounded memory, filled by the reader
// thread and read once it has been joined: the last few lines that are not blank, and whether any text
// came before them (which decides whether the last line keeps its leading white space).
class ErrorTail {
  public:
    void add(std::string line) {
        if (!has_text(line)) return;
        if (line.find(PART_PATH) != std::string::npos || line.starts_with("av_interleaved_write_frame()") ||
            line.find("Error submitting a packet to the muxer") != std::string::npos)
            output_failed_ = true;
        if (line.find("No space left on device") != std::string::npos ||
            line.find("Disk quota exceeded") != std::string::npos)
            no_space_ = true;
        if (lines_.size() == KEPT_ERROR_LINES) {
            lines_.erase(lines_.begin());
            earlier_ = true;
        }
        lines_.push_back(std::move(line));
    }
    // Lines that give the same message as all the lines the engine wrote, decoded.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        if (earlier_) out.emplace_back(".");
        for (const std::string& l : lines_) out.push_back(text::to_valid_utf8(l));
        return out;
    }

    // The engine said that writing the result failed (it may exit 0 after a failed last write).
    bool output_failed() const { return output_failed_; }
    // ... for want of space.
    bool no_space() const { return no_space_; }

  private:
    std::vector<std::string> lines_;
    bool earlier_ = false;
    bool output_failed_ = false;
    bool no_space_ = false;
};

// Waits for the engine to end, ending it when the stop flag is seen meanwhile or `stopping` already:
// SIGTERM, then SIGKILL once STOP_GRACE has passed. Returns the exit status.
template <class Stopped>
int wait_for_engine(process::Stream& run, bool stopping, Stopped&& stopped) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> kill_at;
    if (stopping) kill_at = Clock::now() + STOP_GRACE;
    for (;;) {
        if (!kill_at && stopped()) {
            run.terminate();
            kill_at = Clock::now() + STOP_GRACE;
        }
        Clock::time_point until = Clock::now() + STOP_TICK;
        if (kill_at && *kill_at < until) until = *kill_at;
        if (std::optional<int> status = run.child().wait_until(until)) return *status;
        if (kill_at && Clock::now() >= *kill_at) {
            run.kill();
            return run.wait();
        }
    }
}

struct Explanation {
    std::string_view sign;  // a part of the engine's line
    std::string_view says;  // what it means, in plain words
    bool source_only;       // plain only when the engine says it of the source ("SRC: ...")
};

// Engine lines whose meaning is plain. Permission and absence concern the output or a library too; only
// the source's own are explained.
constexpr Explanation EXPLANATIONS[] = {
    {"Invalid data found when processing input", "Not an audio file or damaged", false},
    {"Cannot determine format of input stream", "Not an audio file or damaged", false},
    {"matches no streams", "No audio in this file", false},
    {"does not contain any stream", "No audio in this file", false},
    {"Permission denied", "No permission to read this file", true},
    {"No such file or directory", "File not found", true},
};
// Lines the engine prints after another one, telling nothing of their own.
constexpr std::string_view FOLLOW_UPS[] = {
    "To ignore this, add a trailing '?' to the map.",
    "Error marking filters as finished",
    "Conversion failed!",
};

// The explanation of one engine line (trimmed); the detail drops the source path the engine puts first.
std::optional<std::string> explain_line(std::string_view line, std::string_view src) {
    const bool about_source = line.starts_with(std::string(src) + ": ");
    for (const Explanation& e : EXPLANATIONS) {
        if (line.find(e.sign) == std::string_view::npos || (e.source_only && !about_source)) continue;
        std::string_view detail = about_source ? line.substr(src.size() + 2) : line;
        return std::string(e.says) + " (ffmpeg: " + std::string(detail) + ")";
    }
    return std::nullopt;
}

bool is_no_space(int code) {
    return code == ENOSPC || code == EDQUOT;
}

std::string no_space_message(const std::string& dest) {
    return "Not enough space on the disk for " + dest;
}

// The byte count of a progress record's "total_size=" line; nullopt for any other line or value.
std::optional<long long> total_size(std::string_view line) {
    constexpr std::string_view KEY = "total_size=";
    if (!line.starts_with(KEY)) return std::nullopt;
    line.remove_prefix(KEY.size());
    long long n = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc() || end != line.data() + line.size() || n < 0) return std::nullopt;
    return n;
}

// Every occurrence of the part file's name in the engine's words, as the destination's path.
std::string naming_dest(std::string message, const std::string& dest) {
    for (size_t at = message.find(PART_PATH); at != std::string::npos;
         at = message.find(PART_PATH, at + dest.size()))
        message.replace(at, PART_PATH.size(), dest);
    return message;
}

// Why the engine's run did not give a whole result, or nullopt when it did: it must have ended with 0, said
// nothing of a failed write (the engine ends with 0 when only the trailer could not be written), and left
// in the part file at least the bytes its last progress record counts.
std::optional<std::string> written_failure(int status, const ErrorTail& errors,
                                           std::optional<long long> written, int part_fd,
                                           const std::string& engine_src, const std::string& dest) {
    if (errors.no_space()) return no_space_message(dest);
    if (status != 0 || errors.output_failed())
        return naming_dest(failure_message(errors.lines(), status, engine_src), dest);
    struct stat st {};
    if (::fstat(part_fd, &st) != 0) throw_errno(dest);
    if (written && st.st_size < *written)
        return "The result was cut short on the disk: " + std::to_string(st.st_size) + " of " +
               std::to_string(*written) + " bytes reached " + dest;
    return std::nullopt;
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

std::string failure_message(const std::vector<std::string>& error_lines, int status, std::string_view src) {
    // The last line that is not blank, and the one before it when the last is a mere follow-up.
    std::vector<std::string> candidates;
    for (auto it = error_lines.rbegin(); it != error_lines.rend() && candidates.size() < 2; ++it) {
        std::string trimmed = text::encode(text::trim_ws(text::decode(*it)));
        if (trimmed.empty()) continue;
        candidates.push_back(trimmed);
        if (std::find(std::begin(FOLLOW_UPS), std::end(FOLLOW_UPS), trimmed) == std::end(FOLLOW_UPS)) break;
    }
    for (const std::string& line : candidates) {
        if (std::optional<std::string> explained = explain_line(line, src)) return *explained;
    }
    return error_message(error_lines, status);
}

// ---- the engine's arguments ----

std::vector<std::string> engine_arguments(const std::string& src, const std::string& output,
                                          const ConvertOptions& options) {
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-y", "-v", "error", "-i", src};
    const std::optional<CoverArt>& cover = options.keep_tags ? options.cover : std::nullopt;
    if (cover && !cover->stream) {
        // Read as the picture its bytes say it is: a name holding "%" is then no file pattern either.
        args.insert(args.end(), {"-f", cover->file_is_png ? "png_pipe" : "jpeg_pipe", "-i",
                                 paths::for_engine(cover->file)});
    }
    if (!cover) args.push_back("-vn");
    args.insert(args.end(), {"-map", "0:a:0"});
    if (cover)
        args.insert(args.end(), {"-map", cover->stream ? "0:" + std::to_string(*cover->stream) : "1:v:0"});
    if (options.keep_tags) {
        // The file's own metadata goes (what recording software wrote into it); the chapters stay, titles
        // and all, and the picture's own description with it.
        args.insert(args.end(), {"-map_metadata:g", "-1"});
    } else {
        args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1"});
    }
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", std::to_string(MP3_KBPS) + "k"});
    if (cover) {
        args.insert(args.end(),
                    {"-c:v", cover->as_is ? "copy" : "png", "-metadata:s:v:0", "comment=Cover (front)"});
    }
    args.insert(args.end(), {"-id3v2_version", "3"});
    if (!options.artist.empty()) args.insert(args.end(), {"-metadata", "artist=" + options.artist});
    if (!options.title.empty()) args.insert(args.end(), {"-metadata", "title=" + options.title});
    if (options.keep_tags) {
        for (const auto& [name, value] : options.tags)
            args.insert(args.end(), {"-metadata", name + "=" + value});
    }
    args.insert(args.end(), {"-f", "mp3", "-progress", "pipe:1", "-nostats", output});
    return args;
}

// ---- convert ----

std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, const ConvertOptions& options) {
    return convert(src, dest, DurationSource([duration] { return duration; }), progress, stop, options);
}

std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, std::string_view artist,
                    std::string_view title) {
    ConvertOptions options;
    options.artist = artist;
    options.title = title;
    return convert(src, dest, duration, progress, stop, options);
}

std::string convert(const std::string& src, const std::string& dest, const DurationSource& duration,
                    const Progress& progress, const std::atomic<bool>& stop, const ConvertOptions& options) {
    {
        MutexLock lock(registry_mu);
        if (shutting_down) throw Cancelled();
    }
    paths::c_path(dest);
    // A pipe, socket or device would hold the engine until someone writes to it, so it is not handed over.
    if (SourceCheck source = check_source(src); source.kind == SourceCheck::special) throw Error(source.why);
    const std::string engine_src = paths::for_engine(src);
    std::string engine;
    std::optional<PartFile> made;
    try {
        if (options.make_folder) make_dirs(paths::dir_name(dest), options.changes);
        engine = paths::as_program(find_ffmpeg());
        if (stop.load()) throw Cancelled();
        // The engine writes only this file, which this conversion made and holds: it gets the descriptor,
        // never a path that something could have been put at meanwhile.
        made.emplace(PartFile::create(dest));
    } catch (const OsError& e) {
        if (is_no_space(e.code())) throw ConvertError(no_space_message(dest));
        throw;
    }
    PartFile& part = *made;
    std::optional<Registration> registration;
    try {
        if (options.changes) options.changes->made_part(part.path(), files::file_id(part.fd(), part.path()));
        registration.emplace(part);
    } catch (...) {
        part.remove();
        throw;
    }
    ErrorTail errors;
    process::StreamOptions run_options;
    run_options.pass = {part.fd()};
    run_options.max_line = MAX_LINE;
    run_options.error_line = [&errors](std::string line) { errors.add(std::move(line)); };
    std::optional<process::Stream> started;
    try {
        std::vector<std::string> argv = engine_arguments(engine_src, std::string(PART_PATH), options);
        argv.insert(argv.begin(), engine);
        started.emplace(std::move(argv), std::move(run_options));
    } catch (...) {
        part.remove();
        throw;
    }
    // From here on, every way out kills and reaps a running engine and joins its error reader.
    process::Stream& run = *started;
    try {
        registration->attach(run.child().pidfd());
    } catch (...) {
        part.remove();
        throw;
    }
    auto stopped = [&] { return stop.load() || registration->aborted(); };

    int last = -1;
    bool stopping = false;
    std::optional<long long> written;  // the bytes the engine says it wrote, by its last progress record
    for (;;) {
        if (stopped()) {
            run.terminate();
            run.stop_reading();
            stopping = true;
            break;
        }
        // A silent engine must not keep the stop flag unseen: wait for its next line a little at a time.
        std::optional<std::string> line = run.next_line(STOP_TICK);
        if (!line) {
            if (run.ended()) break;
            continue;
        }
        if (stopped()) continue;  // the line is not looked at: the engine is ended first
        if (std::optional<long long> size = total_size(*line)) written = *size;
        std::optional<double> t = out_time(text::to_valid_utf8(*line));
        if (!t) continue;
        std::optional<int> percent = percent_of(*t, duration());
        if (percent && *percent != last) {
            progress(*percent);
            last = *percent;
        }
    }
    const int status = wait_for_engine(run, stopping, stopped);
    run.error_lines();  // joins the reader: every error line has reached `errors`

    // Whether the part file holds the whole result, decided (and its bytes flushed to disk) before the
    // registry is asked to place it: the flush may take a while, and the end of the process must not wait.
    std::optional<std::string> failure;
    if (!stopped()) {
        try {
            failure = written_failure(status, errors, written, part.fd(), engine_src, dest);
            if (!failure && options.keep_tags) comment_in_comm_frame(part.fd(), part.path());
            if (!failure) disk::sync_file(part.fd(), part.path());
        } catch (const OsError& e) {
            failure = is_no_space(e.code()) ? no_space_message(dest) : e.what();
        }
    }
    if (!failure && !stopped() && options.before_naming) {
        try {
            options.before_naming();
        } catch (...) {
            part.remove();
            throw;
        }
    }
    return registration->finish([&](bool aborted) {
        if (stop.load() || aborted) {
            part.remove();
            throw Cancelled();
        }
        if (failure) {
            part.remove();
            throw ConvertError(*failure);
        }
        try {
            return part.place(dest, options.changes);
        } catch (const OsError& e) {
            part.remove();  // a result that cannot be named is no result: nothing of it stays behind
            if (is_no_space(e.code())) throw ConvertError(no_space_message(dest));
            throw;
        } catch (...) {
            part.remove();  // `options.changes` refused the naming: no result either
            throw;
        }
    });
}

void abort_conversions(std::chrono::milliseconds grace) {
    MutexLock lock(registry_mu);
    shutting_down = true;
    for (Running* r : registry) {
        r->aborted = true;
        if (r->pidfd) process::signal_pidfd(r->pidfd.get(), grace.count() > 0 ? SIGTERM : SIGKILL);
    }
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (Running* r : registry) {
        if (r->pidfd && !process::wait_pidfd(r->pidfd.get(), deadline)) {
            process::signal_pidfd(r->pidfd.get(), SIGKILL);
            process::wait_pidfd(r->pidfd.get(), std::nullopt);
        }
    }
    for (Running* r : registry) {
        try {
            r->part->remove();
        } catch (const OsError&) {
            // at exit there is no one left to tell of a failure
        }
    }
}

}  // namespace velmora::media
