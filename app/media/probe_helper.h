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
// Threads: any thread may probe. Each probe borrows an idle helper or starts one, so probes on several
// threads run side by side, each in a helper process of its own, and one helper serves one probe at a time.
// Idle helpers are kept for later probes (two at most); each ends by itself as soon as this program ends.
// A hostile file can crash or hang only its helper, which is then killed, reaped and, by the next probe,
// replaced.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// True when libav opens `path` as a plain file, and the engine hands it on as it is: not "-" (standard
// input), nothing that begins like a URL ("scheme:"), no "subfile," form, no NUL.
bool opened_as_file(std::string_view path);

}  // namespace velmora::media
