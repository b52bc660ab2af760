// The probe helper, seen from the media library: velmora-probe, a small program on the engine's own
// libavformat that makes the engine's probe texts in-process (media/probe_protocol.h), started once and kept
// for many probes instead of one engine process per file.
//
// It stands in for the engine only where the result is the same: when it runs on the very libav build the
// engine runs on (media/engine_build.h), and for paths that the engine and libav open as plain files.
//
// Where it lies: <folder of this program>/VELMORA_PROBE_FROM_BIN, which is
// ../libexec/velmora-audio-converter/velmora-probe both for an installed program (<prefix>/bin) and in the
// build tree (build/app, build/tools, build/bench).
//
// Threads: any thread may probe or measure. Each request borrows an idle helper or starts one, so requests
// on several threads run side by side, each in a helper process of its own, and one helper serves one
// request at a time. Idle helpers are kept for later requests (one per processor the program may use, two
// at least); each ends by itself as soon as this program ends.
// A hostile file can crash or hang only its helper, which is then killed, reaped and, by the next probe,
// replaced.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::media {

// What the engine prints for a probe: the ffmetadata text and its log, as bytes.
struct ProbeTexts {
    std::string out;
    std::string err;
};

// Where the tags come from: the file's global metadata, or its first audio stream's (-map_metadata 0:s:a:0).
enum class MetadataSource { Global, FirstAudioStream };

// The texts `engine` would print when probing `path`, made by a helper; nullopt when no helper may stand in
// for this engine or path (none installed, it cannot be started, another libav build, a path libav reads as
// a URL), and the engine must run. A helper that dies, or has not answered when `limit` has passed, is
// killed: the file then gets empty texts.
std::optional<ProbeTexts> helper_probe(const std::string& engine, const std::string& path,
                                       MetadataSource source, std::chrono::milliseconds limit);

// The fields of a helper's answer to a measurement of `path` (see probe_protocol.h, "loudness"); nullopt when
// no helper can be started, it died, had not answered within `limit`, or `stopped` answered true (asked
// every 50 ms; the helper is then killed). Needs no engine: the helper measures on its own libav.
std::optional<std::vector<std::string>> helper_measure(const std::string& path,
                                                       std::chrono::milliseconds limit,
                                                       const std::function<bool()>& stopped);

// True when libav opens `path` as a plain file, and the engine hands it on as it is: not "-" (standard
// input), nothing that begins like a URL ("scheme:"), no "subfile," form, no NUL.
bool opened_as_file(std::string_view path);

}  // namespace velmora::media
