// Conversion of any source to a 320 kbit/s constant-bit-rate MP3 through a ".part" file, with progress and
// stop, and the end-of-process abort of every running conversion.
//
// Any thread; each conversion runs on its caller's thread (plus one thread that drains the engine's error
// output). Failures: EngineMissing, Cancelled, ConvertError, OsError.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/changes.h"
#include "media/engine_output.h"  // the engine's progress and failure text, read
#include "media/errors.h"
#include "naming/tags.h"

namespace velmora::media {

// Bit rate of every MP3 written, in kbit/s.
inline constexpr int MP3_KBPS = 320;

using Progress = std::function<void(int percent)>;

// A picture written into the MP3 as its front cover (an ID3 attached picture of type "Cover (front)").
struct CoverArt {
    std::optional<int> stream;  // the source's own picture: its stream's index in the source
    std::string file;           // else an image file (a cover.jpg beside the source)
    bool file_is_png = false;   // the file's bytes are a PNG's (else a JPEG's)
    // A JPEG or PNG goes in as it is; any other picture is written as PNG, which every player reads.
    bool as_is = true;
};

// What a conversion writes besides the sound. As it is made ({} plus artist and title), nothing of the
// source's own: neither its tags nor its chapters nor its pictures.
struct ConvertOptions {
    std::string artist;  // written when not empty
    std::string title;   // written when not empty
    // Keeps the source's chapters and writes `tags` and `cover`; without it they are not looked at.
    bool keep_tags = false;
    Tags tags;  // names as the MP3 writer takes them (see kept_tags() in source_tags.h), in order
    std::optional<CoverArt> cover;
    // The destination's folder is made when missing. False: it must be there (a folder the user chose,
    // gone meanwhile, is not made again, its parents neither).
    bool make_folder = true;
    // Called once the part file holds the whole result, before it gets its name; may wait. What it raises
    // ends the conversion (the part file removed): Cancelled to discard a result whose source has changed
    // since the engine read it.
    std::function<void()> before_naming = {};
    // Told of each change to the user's folders before it is made (not owned; may be null).
    Changes* changes = nullptr;
    // The sound lowered by this many dB before it is encoded (a volume filter made from the number alone;
    // see headroom.h); none: as it is.
    std::optional<double> gain_db;
    // Asked once the part file holds the whole result, before before_naming, with a path it can be read at:
    // a gain it answers converts again, once, with that gain in place of gain_db (the first result written
    // over), and that result is placed unasked. What it raises ends the conversion (the part file removed).
    std::function<std::optional<double>(const std::string& result)> recheck = {};
    // Told, once the result has its name, of what it lacks that was asked for ("cover left out: damaged",
    // see cover_fallback.h) and of a gain it was made with ("lowered 1.4 dB for headroom", see
    // headroom.h: convert() says only that); on the converting thread.
    std::function<void(const std::string& note)> noted = {};
};

// How long the end of the process lets a terminated engine finish before killing it.
inline constexpr std::chrono::milliseconds ABORT_GRACE{5'000};

// Converts `src` to an MP3 at `dest` through a part file of its own (see PartFile: `dest` + ".part" as a
// rule), reporting whole percents 0..99 (only when `duration` is known and not zero) on the calling
// thread, and writing what `options` give (an ID3v2.3 tag; a kept comment goes into a COMM frame, where
// players look for it). `stop` is tested before the
// engine starts, at every progress line, at least every 50 ms while the engine prints nothing, and once
// it has ended; a set flag terminates the engine (killed when it has not ended 3 s later), removes the
// part file and raises Cancelled. Errors of `progress` go to the caller unchanged (the engine is killed
// first, the part file stays). A source that is a pipe, a socket or a device raises Error before anything
// is done; so does a file in the way of the destination's folder ("A file named MP3 is in the way in
// /music").
//
// A result is placed only when it is whole: the engine ended with 0, said nothing of a failed write (it
// ends with 0 when only its last write failed) and left in the part file every byte its last progress
// record counts. The part file's bytes are flushed to disk before it gets its name, and its folder right
// after, so that a power cut leaves the whole result or none under that name. Otherwise the part file goes
// and ConvertError says why: failure_message() for a failing engine (the part file named as `dest`), "Not
// enough space on the disk for DEST" when the disk or the user's quota is full (at any step).
// Returns the path written: `dest`, or, when something has taken that name meanwhile, the first free
// numbered form of it (nothing is ever replaced), in the folder where it is by then: the conversion holds
// its destination's folder from the start, so a folder renamed or moved meanwhile gets the whole result in
// its new place (and one removed gets none). `options.changes` (when given) is told of the folders
// made and of the result's naming, before each (see Changes).
std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, const ConvertOptions& options);

// As above, writing only the artist and title given (each when not empty).
std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                    const Progress& progress, const std::atomic<bool>& stop, std::string_view artist = {},
                    std::string_view title = {});

// The source's length in seconds when known, asked at every progress line of the engine: it may become
// known while the engine runs (from a probe run beside it, so that the engine need not wait for it).
// Called on the converting thread; must not block.
using DurationSource = std::function<std::optional<double>()>;

// As above, with the length taken from `duration` at each progress line.
std::string convert(const std::string& src, const std::string& dest, const DurationSource& duration,
                    const Progress& progress, const std::atomic<bool>& stop, const ConvertOptions& options);

// The engine's arguments after its own path, for the source `src` (as the engine is to read it) written to
// `output`. Without keep_tags: the source's metadata and chapters dropped, only artist and title written.
std::vector<std::string> engine_arguments(const std::string& src, const std::string& output,
                                          const ConvertOptions& options);

// For the end of the process: terminates every running conversion's engine (SIGTERM, then SIGKILL for one
// still running `grace` later; SIGKILL at once for a zero grace), waits until each is gone and removes its
// part file; those conversions, and any that start afterwards, raise Cancelled. Never waits for the threads
// that called convert, and reaps nothing itself (each engine stays its converting thread's to reap).
void abort_conversions(std::chrono::milliseconds grace = ABORT_GRACE);

}  // namespace velmora::media
