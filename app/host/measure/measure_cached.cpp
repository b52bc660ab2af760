#include "host/measure/measure_cached.h"

#include <exception>

#include "host/log.h"

namespace velmora {

std::optional<media::Loudness> measure_cached(MediaEngine& engine, media::LoudnessCache& cache,
                                              const std::string& path, const std::function<bool()>& stopped) {
    std::optional<files::FileId> stamp = media::stamp_of(path);
    if (stamp) {
        if (auto cached = cache.find(path, *stamp)) return cached;
    }
    std::optional<media::Loudness> measured;
    try {
        // The probe is cheap beside the measurement it sets the time limit of.
        std::optional<double> duration;
        try {
            duration = engine.probe(path).duration;
        } catch (const std::exception&) {
            // no length known: the shortest limit
        }
        measured = engine.measure(path, media::measure_limit(duration), stopped);
    } catch (const std::exception&) {
        log::error("failed: " + path, std::current_exception());
    }
    if (measured && stamp && media::stamp_of(path) == stamp) cache.remember(path, *stamp, *measured);
    return measured;
}

}  // namespace velmora
