/*
 * Connects the MediaEngine interface to the media library: each method hands its arguments on to a
 * media function and returns what that gives, keeping no state of its own. Callers share the one
 * instance from real_media_engine().
 */
#include "host/media_engine.h"

#include "media/cover_fallback.h"
#include "media/engine.h"
#include "media/placement.h"

namespace velmora {
namespace {

class RealMediaEngine final : public MediaEngine {
  public:
    std::string find() override { return media::find_ffmpeg(); }
    media::ProbeResult probe(const std::string& path) override { return media::probe(path); }
    std::string convert(const std::string& src, const std::string& dest, std::optional<double> duration,
                        const media::Progress& progress, const std::atomic<bool>& stop,
                        const media::ConvertOptions& options) override {
        // The variant with the cover fallback, so a cover that cannot be used does not cost the
        // whole conversion.
        return media::convert_with_cover_fallback(src, dest, duration, progress, stop, options);
    }
    std::optional<media::Loudness> measure(const std::string& path, std::chrono::milliseconds limit,
                                           const std::function<bool()>& stopped) override {
        return media::measure_loudness(path, limit, stopped);
    }
    std::string rename_in_place(const std::string& src, std::string_view name,
                                media::Changes* changes) override {
        return media::rename_in_place(src, name, changes);
    }
    std::vector<media::InPlaceDone> rename_group(std::span<const media::InPlace> group) override {
        // The span selects the overload for a group, not the one for a single file above.
        return media::rename_in_place(group);
    }
    void abort_all() override { media::abort_conversions(); }
};

}  // namespace

MediaEngine& real_media_engine() {
    // A local static is initialised once even when several threads make the first call together.
    static RealMediaEngine* engine = new RealMediaEngine();  // never destroyed: used until the process ends
    return *engine;
}

}  // namespace velmora
