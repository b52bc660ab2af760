// The media engine: everything that runs ffmpeg or places result files.
//
// - Engine discovery: the first ffmpeg that lists the LAME MP3 encoder, remembered for the process.
// - Probe: a file's container tags and duration, read through the engine.
// - Placement: output paths that never name an existing file; MP3 sources renamed in place.
// - Conversion: any source to a 320 kbit/s constant-bit-rate MP3 through a ".part" file, with progress
//   and stop.
//
// Every function may be called from any thread. Failures: EngineMissing (no usable engine), Cancelled (the
// stop flag ended a conversion), ConvertError (the engine failed), OsError (the operating system refused a
// file operation or could not start a program).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "media_constants.h"
#include "tags.h"

namespace velmora::media {

// Time limits of the short engine runs.
inline constexpr std::chrono::milliseconds LISTING_LIMIT{20'000};
inline constexpr std::chrono::milliseconds PROBE_LIMIT{60'000};

// No ffmpeg with libmp3lame. The message says what was found and how to install one.
class EngineMissing : public Error {
public:
    using Error::Error;
};

// The stop flag ended a conversion. Carries no message.
class Cancelled : public Error {
public:
    explicit Cancelled(SourceLocation where = SourceLocation::current()) : Error("", where) {}
};

// The engine ended with a non-zero status: its last error line, or "ffmpeg failed (code N)".
class ConvertError : public Error {
public:
    using Error::Error;
};

// ---- Engine discovery ----

// The engine's path, from the cache or from a search (then cached for the life of the process). Raises
// EngineMissing when no candidate is usable; nothing of a failed search is remembered. No lock is held
// while a search runs.
// `listing_limit` bounds each encoder listing (tests pass a short one).
std::string find_ffmpeg(std::chrono::milliseconds listing_limit = LISTING_LIMIT);

// The candidate paths in order, produced one at a time: later candidates are not computed once an earlier
// one is usable. VELMORA_FFMPEG, the installed bundle's ffmpeg, /opt/homebrew/bin/ffmpeg,
// /usr/local/bin/ffmpeg, ffmpeg on the search path.
class _candidates {
public:
    _candidates();
    // The next candidate, or nullopt when there are no more.
    std::optional<std::string> next();

private:
    int step_ = 0;
};

// True when the engine at `path` lists libmp3lame in "-hide_banner -encoders" (standard output, decoded
// strictly as UTF-8) within `limit`. Every failure, the time limit included, gives false.
bool _has_lame(const std::string& path, std::chrono::milliseconds limit = LISTING_LIMIT);

// The directory of an installed bundle's resources (the page's folder, and possibly an ffmpeg), when the
// program runs from one; set once at start-up, before any search. Empty: not running from a bundle.
void set_bundle_dir(std::string dir);
std::string bundle_dir();

// Test-only: empties the engine cache, which the program itself never does.
void _reset_engine_cache_for_tests();

// ---- Probe ----

struct ProbeResult {
    Tags tags;                        // names lower-cased (full Unicode lower-casing), in first-seen order
    std::optional<double> duration;   // seconds, when the engine stated one
};

// Reads the file's global metadata and duration. Raises EngineMissing only; an engine that cannot be
// started or runs past `limit` (then killed) gives an empty result, and so does an unreadable file.
ProbeResult probe(const std::string& path, std::chrono::milliseconds limit = PROBE_LIMIT);

// Metadata escapes removed: a backslash before any character but a line feed yields that character.
std::string _unescape_meta(std::string_view text);

// The tags of the ffmetadata text on the engine's standard output (line ends already folded to LF): the
// global section only, keys unescaped and fully lower-cased, a later key replacing the earlier one's value.
Tags _read_tags(std::string_view text);

// The first "Duration: H:M:S[.f]" in the engine's standard error (Unicode digits and white space).
std::optional<double> _read_duration(std::string_view text);

// ---- Placement ----

// Where the output named `name` (no extension) of `src` goes: the "MP3" folder beside the source when
// mode is exactly "folder", else beside the source. Nothing is looked up on disk.
std::string out_path(std::string_view src, std::string_view mode, std::string_view name);

// `path` when nothing exists there (or when it is the very file `same_as`), else the first free
// "stem (n)suffix" for n = 2, 3, ... Errors of the lookup other than "no such file" go to the caller as
// OsError.
std::string unique_path(std::string_view path, std::optional<std::string_view> same_as = std::nullopt);

// Renames the MP3 `src` to `name` + ".mp3" in its own directory (numbered when taken by another file);
// nothing happens when it already bears that name. Returns the resulting path.
std::string rename_in_place(std::string_view src, std::string_view name);

// ---- Conversion ----

using Progress = std::function<void(int percent)>;

// Converts `src` to an MP3 at `dest` through `dest` + ".part", reporting whole percents 0..99 (only when
// `duration` is known and not zero) on the calling thread, and writing only the artist and title given
// (each when not empty). `stop` is tested at every progress line of the engine and once the engine has
// ended; a set flag terminates the engine, removes the part file and raises Cancelled. A failing engine
// removes the part file and raises ConvertError. Errors of `progress` go to the caller unchanged (the
// engine is killed first). Returns `dest`.
std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, std::string_view artist = {},
                    std::string_view title = {});

// The engine time, in seconds, of one progress line ("out_time_us=" or "out_time_ms=", both microseconds,
// followed by a whole decimal number); nullopt for any other line or value.
std::optional<double> _out_time(std::string_view line);

// The percent reported for engine time `t` of a source lasting `duration` seconds: floor(t / duration * 100)
// capped at 99; nullopt when t is negative or the duration unknown, zero, negative or not finite.
std::optional<int> _percent(double t, std::optional<double> duration);

// The message of a failed conversion: the last line of the engine's error output, else
// "ffmpeg failed (code N)".
std::string _error_message(const std::vector<std::string>& error_lines, int status);

// For the end of the process: terminates every running conversion's engine (SIGTERM, then SIGKILL for one
// still running 5 seconds later), waits until each is gone and removes its part file; those conversions,
// and any that start afterwards, raise Cancelled. Never waits for the threads that called convert, and
// reaps nothing itself (each engine stays its converting thread's to reap).
void abort_conversions();

}  // namespace velmora::media
