// The commands of velmora-cli. Each takes the arguments after its own name and returns the exit status.
// velmora-cli has checked them against the command's options (below) before: a command with options of its
// own gets its arguments as given and reads them with cmdline::parse; the others get only their operands.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cmdline.h"
#include "media/loudness.h"
#include "text/json.h"

namespace velmora::cli {

using Args = std::span<const std::string_view>;

inline const cmdline::Option NAMES_OPTIONS[] = {{"--jsonl"}, {"--suggest"}, {"--keep-dates"}};
inline const cmdline::Option BATCH_OPTIONS[] = {{"--mode", "MODE", {"folder", "next"}},
                                                {"--into", "DIR"},
                                                {"--jobs", "N", {}, true},
                                                {"--items"},
                                                {"--jsonl"},
                                                {"--artist", "TEXT"},
                                                {"--keep-tags"},
                                                {"--revision-in-title"},
                                                {"--peak-safe"},
                                                {"--accept-suggestions"},
                                                {"--keep-dates"},
                                                {"--retag"}};
inline const cmdline::Option UNDO_OPTIONS[] = {{"--list"}, {"--drop", "ID"}};

inline const cmdline::Option WATCH_OPTIONS[] = {{"--mode", "MODE", {"folder", "next"}},
                                                {"--into", "DIR"},
                                                {"--jobs", "N", {}, true},
                                                {"--existing"},
                                                {"--subfolders"},
                                                {"--artist", "TEXT"},
                                                {"--keep-tags"},
                                                {"--revision-in-title"},
                                                {"--retag"},
                                                {"--settle", "MS", {}, true}};

inline const cmdline::Option LOUDNESS_OPTIONS[] = {{"--envelope", "N", {}, true}};

inline const cmdline::Option LIST_OPTIONS[] = {{"--loudness"}, {"--jobs", "N", {}, true}};

int names(Args args);
// names --suggest (cmd_suggest.cpp), its options read.
int names_suggest(const cmdline::Parsed& options);
int list(Args args);
int batch(Args args);
int watch(Args args);
int undo(Args args);
int engine(Args args);
int probe(Args args);
int convert(Args args);
int loudness(Args args);

// Each file's loudness and peaks, measured on as many at once as the program may use cores (from the
// loudness cache where they are known), handed to `done` in the order of `paths` (on the calling thread).
// Stops early when `stop` is set.
void measure_all(const std::vector<std::string>& paths, const std::atomic<bool>& stop,
                 const std::function<void(size_t, const std::optional<media::Loudness>&)>& done);
// The figures as the keys "integrated", "range", "samplePeak", "truePeak" of `line` (null where unknown).
void add_loudness(json::Value& line, const std::optional<media::Loudness>& figures);

}  // namespace velmora::cli
