// Conversion to a 320 kbit/s CBR MP3 through a ".part" file, with progress, stop, and the process-wide
// registry that lets the end of the process stop every running engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "base/disk_sync.h"
#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/engine_output.h"
#include "media/headroom.h"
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
// end of the process that comes while the engine is still starting must find the part file too. A part
// file not placed goes when the entry does, under the registry's lock: an end of the process right after
// finds nothing of it left behind.
class Registration {
  public:
    // Raises Cancelled when the process is already shutting down.
    explicit Registration(PartGuard& part) : part_(part) {
        entry_.part = &part.file();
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
        part_.settle();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Stopped by the flag, or by the end of the process.
    bool stopped(const std::atomic<bool>& stop) const { return stop.load() || entry_.aborted.load(); }

    // Runs the conversion's last steps (`finish(aborted)`) under the registry's lock, so that the end of the
    // process and the placing of a result never interleave; what they raise removes the part file under it
    // too (see PartGuard::or_remove).
    template <class Finish>
    std::string finish(Finish&& finish) {
        MutexLock lock(registry_mu);
        unlist();
        return part_.or_remove([&] { return finish(entry_.aborted.load()); });
    }

  private:
    void unlist() REQUIRES(registry_mu) {
        if (!listed_) return;
        std::erase(registry, &entry_);
        listed_ = false;
    }

    PartGuard& part_;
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

bool is_no_space(int code) {
    return code == ENOSPC || code == EDQUOT;
}

std::string no_space_message(const std::string& dest) {
    return "Not enough space on the disk for " + dest;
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

// ---- the steps of one conversion ----

// What a conversion has made ready for its engine.
struct Prepared {
    std::string engine;      // the engine's path, as a program
    std::string engine_src;  // the source as the engine is to read it
    PartGuard part;          // what it writes, removed unless placed
};

// The checks that come before anything is done, then the destination's folder (when it is to be made),
// the engine's path and the part file. A full disk raises ConvertError.
Prepared prepare(const std::string& src, const std::string& dest, const std::atomic<bool>& stop,
                 const ConvertOptions& options) {
    {
        MutexLock lock(registry_mu);
        if (shutting_down) throw Cancelled();
    }
    paths::c_path(dest);
    // A pipe, socket or device would hold the engine until someone writes to it, so it is not handed over.
    if (SourceCheck source = check_source(src); source.kind == SourceCheck::special) throw Error(source.why);
    std::string engine_src = paths::for_engine(src);
    try {
        if (options.make_folder) make_dirs(paths::dir_name(dest), options.changes);
        std::string engine = paths::as_program(find_ffmpeg());
        if (stop.load()) throw Cancelled();
        // The engine writes only this file, which this conversion made and holds: it gets the descriptor,
        // never a path that something could have been put at meanwhile.
        return Prepared{std::move(engine), std::move(engine_src), PartGuard::create(dest)};
    } catch (const OsError& e) {
        if (is_no_space(e.code())) throw ConvertError(no_space_message(dest));
        throw;
    }
}

// What the engine's run left.
struct EngineRun {
    int status = 0;
    ErrorTail errors{std::string(PART_PATH)};
    std::optional<long long> written;  // the bytes the engine says it wrote, by its last progress record
};

// How following the engine's progress ended.
struct Followed {
    bool stopping = false;  // on a stop: the engine has been told to end
    std::optional<long long> written;
};

// Follows the engine's progress records until it ends or the conversion is stopped, reporting each new
// percent. An error of `progress` keeps the part file (see convert()).
Followed follow_progress(process::Stream& run, const Registration& registration,
                         const DurationSource& duration, const Progress& progress,
                         const std::atomic<bool>& stop, PartGuard& part) {
    Followed out;
    int last = -1;
    for (;;) {
        if (registration.stopped(stop)) {
            run.terminate();
            run.stop_reading();
            out.stopping = true;
            return out;
        }
        // A silent engine must not keep the stop flag unseen: wait for its next line a little at a time.
        std::optional<std::string> line = run.next_line(STOP_TICK);
        if (!line) {
            if (run.ended()) return out;
            continue;
        }
        if (registration.stopped(stop)) continue;  // the line is not looked at: the engine is ended first
        if (std::optional<long long> size = total_size(*line)) out.written = *size;
        std::optional<double> t = out_time(text::to_valid_utf8(*line));
        if (!t) continue;
        std::optional<int> percent = percent_of(*t, duration());
        if (!percent || *percent == last) continue;
        try {
            progress(*percent);
        } catch (...) {
            part.keep();
            throw;
        }
        last = *percent;
    }
}

// Runs the engine on the part file until it has ended, ending it on a stop. Every way out kills and reaps
// a running engine and joins its error reader.
EngineRun run_engine(Prepared& prepared, Registration& registration, const DurationSource& duration,
                     const Progress& progress, const std::atomic<bool>& stop, const ConvertOptions& options) {
    EngineRun out;
    process::StreamOptions run_options;
    run_options.pass = {prepared.part.file().fd()};
    run_options.max_line = MAX_LINE;
    run_options.error_line = [&out](std::string line) { out.errors.add(std::move(line)); };
    std::vector<std::string> argv = engine_arguments(prepared.engine_src, std::string(PART_PATH), options);
    argv.insert(argv.begin(), prepared.engine);
    process::Stream run(std::move(argv), std::move(run_options));
    registration.attach(run.child().pidfd());
    Followed followed = follow_progress(run, registration, duration, progress, stop, prepared.part);
    out.written = followed.written;
    out.status = wait_for_engine(run, followed.stopping, [&] { return registration.stopped(stop); });
    run.error_lines();  // joins the reader: every error line has reached `out.errors`
    return out;
}

// Whether the part file holds the whole result: nullopt when it does (its bytes then flushed to disk),
// else why not. Decided before the registry is asked to place it: the flush may take a while, and the end
// of the process must not wait.
std::optional<std::string> judge(const EngineRun& run, PartFile& part, const std::string& engine_src,
                                 const std::string& dest, const ConvertOptions& options) {
    try {
        if (std::optional<std::string> failure =
                written_failure(run.status, run.errors, run.written, part.fd(), engine_src, dest))
            return failure;
        if (options.keep_tags) comment_in_comm_frame(part.fd(), part.path());
        disk::sync_file(part.fd(), part.path());
        return std::nullopt;
    } catch (const OsError& e) {
        return is_no_space(e.code()) ? no_space_message(dest) : e.what();
    }
}

// A path another process can read the part file at while this one holds it, wherever its folder is by now.
std::string readable(const PartFile& part) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(part.fd());
}

// Empties the part file for the engine's next run on it.
void restart(PartFile& part, const std::string& dest) {
    if (::ftruncate(part.fd(), 0) != 0) {
        if (is_no_space(errno)) throw ConvertError(no_space_message(dest));
        throw_errno(part.path());
    }
}

// Gives a whole result its name; a stopped or failed conversion raises Cancelled or ConvertError instead.
// What is raised (by `before_naming` too) removes the part file first, and a removal that fails is raised
// instead: a result that cannot be named is no result, nothing of it stays behind (nor when
// `options.changes` refused the naming).
std::string place(PartGuard& part, Registration& registration, const std::optional<std::string>& failure,
                  const std::atomic<bool>& stop, const std::string& dest, const ConvertOptions& options) {
    if (!failure && !registration.stopped(stop) && options.before_naming)
        part.or_remove([&] { options.before_naming(); });
    return registration.finish([&](bool aborted) {
        if (stop.load() || aborted) throw Cancelled();
        if (failure) throw ConvertError(*failure);
        try {
            return part.place(dest, options.changes);
        } catch (const OsError& e) {
            if (is_no_space(e.code())) throw ConvertError(no_space_message(dest));
            throw;
        }
    });
}

}  // namespace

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
    if (options.gain_db) args.insert(args.end(), {"-af", volume_filter(*options.gain_db)});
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
    Prepared prepared = prepare(src, dest, stop, options);
    PartFile& part = prepared.part.file();
    if (options.changes) options.changes->made_part(part.path(), files::file_id(part.fd(), part.path()));
    Registration registration(prepared.part);
    std::optional<double> gain = options.gain_db;
    EngineRun run = run_engine(prepared, registration, duration, progress, stop, options);
    std::optional<std::string> failure;
    if (!registration.stopped(stop)) failure = judge(run, part, prepared.engine_src, dest, options);
    if (!failure && options.recheck && !registration.stopped(stop)) {
        std::optional<double> again =
            prepared.part.or_remove([&] { return options.recheck(readable(part)); });
        if (again && !registration.stopped(stop)) {
            ConvertOptions corrected = options;
            corrected.gain_db = gain = *again;
            corrected.recheck = {};
            restart(part, dest);
            run = run_engine(prepared, registration, duration, progress, stop, corrected);
            if (!registration.stopped(stop)) failure = judge(run, part, prepared.engine_src, dest, corrected);
        }
    }
    std::string placed = place(prepared.part, registration, failure, stop, dest, options);
    if (gain && options.noted) options.noted(lowered_note(*gain));
    return placed;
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
