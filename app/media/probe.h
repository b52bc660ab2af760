// Probe: a file's container tags (its global metadata) and duration, read through the engine.
//
// Any thread. A probe never fails for a bad or unreadable file: it then gives no tags and no duration.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "media/errors.h"
#include "naming/tags.h"

namespace velmora::media {

// Time limit of one probe run.
inline constexpr std::chrono::milliseconds PROBE_LIMIT{60'000};

// A picture the file holds (a cover, an "attached picture" in the engine's words).
struct Picture {
    int stream = 0;     // its stream's index in the file
    std::string codec;  // as the engine names it: "mjpeg", "png", "bmp", ...
    bool operator==(const Picture&) const = default;
};

struct ProbeResult {
    Tags tags;                       // names lower-cased (full Unicode lower-casing), in first-seen order
    std::optional<double> duration;  // seconds, when the engine stated one
    std::optional<Picture> picture;  // the file's first picture, when it holds one
};

// Extensions (lower case, no dot) of the formats that keep their tags on the audio stream (Vorbis
// comments in Ogg) instead of the file's global metadata: their tags are read from the first audio stream.
inline constexpr std::array<std::string_view, 4> STREAM_TAG_EXT = {"ogg", "oga", "opus", "spx"};

// Reads the file's global metadata (for STREAM_TAG_EXT, its first audio stream's) and duration. Raises
// EngineMissing only; an engine that cannot be started or runs past `limit` (then killed) gives an empty
// result, and so does an unreadable file. A pipe, a socket or a device (symbolic links followed) is
// never handed to the engine or the helper: it gives the empty result at once.
//
// The probe helper (media/probe_helper.h) makes the engine's texts when it runs on the engine's own libav
// build; otherwise the engine runs ("-hide_banner -nostdin -i PATH [-map_metadata 0:s:a:0] -f ffmetadata -").
// The same rules below read either: the results are the same. A helper that dies or hangs past `limit`
// gives an empty result, as the engine would.
ProbeResult probe(const std::string& path, std::chrono::milliseconds limit = PROBE_LIMIT);

// True when the base name's extension is in STREAM_TAG_EXT (any case).
bool tags_on_audio_stream(std::string_view path);

// Metadata escapes removed: a backslash before any character (a line feed too) yields that character; one
// at the very end stays.
std::string _unescape_meta(std::string_view text);

// The tags of the ffmetadata text on the engine's standard output (line ends already folded to LF): the
// global section only, keys unescaped and fully lower-cased, a later key replacing the earlier one's value.
// A line whose break is escaped goes on after it: the value holds a line feed there ("line1\nline2").
Tags read_tags(std::string_view text);

// The first "Duration: H:M:S[.f]" in the engine's standard error (Unicode digits and white space).
std::optional<double> read_duration(std::string_view text);

// The first picture among the input's streams in the engine's standard error: a line
// "  Stream #0:N...: Video: CODEC ... (attached pic)" before any "Output #" line.
std::optional<Picture> read_picture(std::string_view text);

}  // namespace velmora::media
