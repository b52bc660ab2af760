// MP3s kept below media::PEAK_CEILING (the batch's peak_safe choice): what one conversion is given to stay
// there. See media/headroom.h for the gain and its correction.
//
// Any thread (a lane's). Never raises but Cancelled, once `stop` is set.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "host/media_engine.h"
#include "media/convert.h"
#include "media/loudness_cache.h"

namespace velmora {

// `options` with the gain of `src` (from its true peak: found in `cache` or measured first, see
// measure_cached.h; measured anew without a cache) and, for a source whose MP3 may pass the ceiling, the
// check of the result before it is named (measured by `engine`, corrected once). A source at or below the
// ceiling keeps `options` as they are, but for that check. `engine` and `stop` must outlive the conversion.
media::ConvertOptions with_headroom(media::ConvertOptions options, MediaEngine& engine,
                                    media::LoudnessCache* cache, const std::string& src,
                                    std::optional<double> duration, const std::atomic<bool>& stop);

}  // namespace velmora
