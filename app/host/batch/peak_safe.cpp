/*
 * Measures a source, turns its true peak into the gain of one conversion, and adds a second
 * measurement, of the result, when the peak calls for it.
 */
#include "host/batch/peak_safe.h"

#include "host/measure/measure_cached.h"
#include "media/errors.h"
#include "media/headroom.h"

namespace velmora {

media::ConvertOptions with_headroom(media::ConvertOptions options, MediaEngine& engine,
                                    media::LoudnessCache* cache, const std::string& src,
                                    std::optional<double> duration, const std::atomic<bool>& stop) {
    auto stopped = [&stop] { return stop.load(); };
    std::optional<media::Loudness> source =
        cache ? measure_cached(engine, *cache, src, stopped)
              : engine.measure(src, media::measure_limit(duration), stopped);
    // Looked at before the measurement is used, so that a stop does not pass for a source without
    // a known peak.
    if (stop) throw media::Cancelled();
    const std::optional<double> peak = source ? source->true_peak : std::nullopt;
    options.gain_db = media::headroom_gain(peak);
    if (!media::result_needs_check(peak)) return options;
    // Runs later, during the conversion: the gain is copied because `options` is handed back by
    // then.
    options.recheck = [&engine, &stop, stopped, duration, gain = options.gain_db](const std::string& result) {
        std::optional<media::Loudness> made = engine.measure(result, media::measure_limit(duration), stopped);
        if (stop) throw media::Cancelled();
        return media::corrected_gain(gain, made ? made->true_peak : std::nullopt);
    };
    return options;
}

}  // namespace velmora
