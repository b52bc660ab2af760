/*
 * Runs a conversion with its cover and, if that fails before a percent above 0, again from a copy
 * of the options without one. Both runs report through one filter that holds the highest percent
 * so far.
 */
#include "media/cover_fallback.h"

namespace velmora::media {

std::string convert_with_cover_fallback(const std::string& src, const std::string& dest,
                                        std::optional<double> duration, const Progress& progress,
                                        const std::atomic<bool>& stop, const ConvertOptions& options) {
    if (!options.keep_tags || !options.cover) return convert(src, dest, duration, progress, stop, options);
    // Below 0, so that a first report of 0 still passes the filter.
    int shown = -1;
    const Progress forward = [&](int percent) {
        if (percent <= shown) return;
        shown = percent;
        progress(percent);
    };
    try {
        return convert(src, dest, duration, forward, stop, options);
    } catch (const ConvertError&) {
        // With no known duration no percent arrives, and a ConvertError at any point leads to the
        // second run.
        if (shown > 0) throw;  // sound was encoded already: the failure is not the picture's
    }
    ConvertOptions without = options;
    without.cover.reset();
    std::string written = convert(src, dest, duration, forward, stop, without);
    if (options.noted) options.noted(std::string(COVER_LEFT_OUT));
    return written;
}

}  // namespace velmora::media
