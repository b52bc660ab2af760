// One file's loudness through the loudness cache: the one way the window's measurements and velmora-cli
// (loudness, list --loudness) get figures, so that both give a file the same time to be measured in.
//
// Any thread, several at once (the cache serialises itself). Never raises.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/media_engine.h"
#include "media/loudness.h"
#include "media/loudness_cache.h"

namespace velmora {

// The figures of `path` as it is now: what `cache` holds for it, as it holds them, when it knows the file
// unchanged; else measured by `engine` within the time the file's length allows (media::measure_limit,
// with the length the engine's probe finds: a long recording gets longer than a short one) and remembered
// in `cache` when the file did not change meanwhile (saving the cache is the caller's). Nullopt when the
// file cannot be measured, and once `stopped` answers true.
std::optional<media::Loudness> measure_cached(MediaEngine& engine, media::LoudnessCache& cache,
                                              const std::string& path, const std::function<bool()>& stopped);

}  // namespace velmora
