// A cover the engine cannot use costs the MP3 its cover, not its sound: a truncated cover.jpg beside the
// sources, or a damaged picture inside one, would otherwise fail every file it belongs to.
//
// Any thread, as convert(). Failures are convert()'s.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "media/convert.h"

namespace velmora::media {

// What `options.noted` hears when the cover was left out.
inline constexpr std::string_view COVER_LEFT_OUT = "cover left out: damaged";

// convert() as it is, unless `options` keep the source's tags with a cover and the engine fails before it
// reports a percent above 0: the picture is read before any sound is encoded, so such a failure is taken
// for the picture's, and the conversion runs once more without it (a failure then is the sound's own, and
// goes to the caller). `options.noted` hears COVER_LEFT_OUT once that result has its name. The percents of
// the two runs never go back: the second run's are reported only above the first's.
std::string convert_with_cover_fallback(const std::string& src, const std::string& dest,
                                        std::optional<double> duration, const Progress& progress,
                                        const std::atomic<bool>& stop, const ConvertOptions& options);

}  // namespace velmora::media
