// The libav build an engine binary runs on, so that the probe helper stands in for the engine only when it
// runs on the very same one (media/probe_helper.h).
//
// Read from the engine's "-version" output: the FFmpeg version, the run-time versions of libavutil,
// libavcodec and libavformat (the numbers after the "/"), and the configuration. Learnt once per binary
// (media/engine_cache.h: the same path and file), remembered for the process and, in the engine's discovery
// record, across runs.
//
// Any thread; no lock is held while the engine runs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "media/engine.h"

namespace velmora::media {

// The build text of `engine` (see media/probe_protocol.h, BUILD); empty when it cannot be learnt (the
// engine cannot be run, runs past `limit`, or does not print all the parts).
std::string engine_build(const std::string& engine, std::chrono::milliseconds limit = LISTING_LIMIT);

// The build text in an engine's "-version" output; empty when a part is missing.
std::string read_engine_build(std::string_view version_output);

}  // namespace velmora::media
