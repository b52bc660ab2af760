// Engine discovery: the first ffmpeg that lists the LAME MP3 encoder, remembered for the process (and, for
// the binary found, across runs).
//
// Any thread. No lock is held while a search runs, so two searches may overlap while nothing is cached;
// whichever stores its result first wins, and both results are usable.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "media/errors.h"

namespace velmora::media {

// Time limit of one encoder listing.
inline constexpr std::chrono::milliseconds LISTING_LIMIT{20'000};

// The engine's path, from the cache or from a search (then cached for the life of the process). Raises
// EngineMissing when no candidate is usable; nothing of a failed search is remembered. A candidate that an
// earlier run found usable, and that is the very same file still, is taken without a listing
// (media/engine_cache.h); a positive listing is remembered that way.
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

}  // namespace velmora::media
