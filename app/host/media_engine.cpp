#include "host/media_engine.h"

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
                        std::string_view artist, std::string_view title, media::Changes* changes) override {
        return media::convert(src, dest, duration, progress, stop, artist, title, changes);
    }
    std::string rename_in_place(const std::string& src, std::string_view name,
                                media::Changes* changes) override {
        return media::rename_in_place(src, name, changes);
    }
    void abort_all() override { media::abort_conversions(); }
};

}  // namespace

MediaEngine& real_media_engine() {
    static RealMediaEngine* engine = new RealMediaEngine();  // never destroyed: used until the process ends
    return *engine;
}

}  // namespace velmora
