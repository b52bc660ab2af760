// The host's one way to the media engine: find it, probe, measure, convert, rename in place, and stop
// everything at the end of the process. The batch worker and the listing reach ffmpeg only through this
// interface, so that their tests can run a scripted engine in its place (tests/host/scripted_engine.h); the
// program uses real_media_engine(), which runs the real one.
//
// Every operation may be called from any thread, several at a time. Failures are the media engine's:
// EngineMissing, Cancelled, ConvertError, OsError.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/changes.h"
#include "media/convert.h"
#include "media/loudness.h"
#include "media/placement.h"
#include "media/probe.h"

namespace velmora {

class MediaEngine {
  public:
    virtual ~MediaEngine() = default;

    // The engine's path; EngineMissing when no usable engine exists.
    virtual std::string find() = 0;

    // The file's tags and duration; EngineMissing only.
    virtual media::ProbeResult probe(const std::string& path) = 0;

    // `src` to an MP3 at `dest` with what `options` give (see media::convert; a cover the engine cannot
    // use is left out, see media::convert_with_cover_fallback); returns the path written.
    virtual std::string convert(const std::string& src, const std::string& dest,
                                std::optional<double> duration, const media::Progress& progress,
                                const std::atomic<bool>& stop, const media::ConvertOptions& options) = 0;

    // The file's loudness and peaks (see media::measure_loudness); nullopt when it cannot be measured, when
    // it took longer than `limit`, and once `stopped` answers true (asked every 50 ms; the measurement ends
    // at once). Never throws. The host measures through measure_cached() (host/measure/measure_cached.h).
    virtual std::optional<media::Loudness> measure(const std::string& path, std::chrono::milliseconds limit,
                                                   const std::function<bool()>& stopped) = 0;

    // The MP3 `src` renamed to `name` + ".mp3" beside itself (see media::rename_in_place); its new path.
    virtual std::string rename_in_place(const std::string& src, std::string_view name,
                                        media::Changes* changes) = 0;
    // The MP3s of `group` renamed in place together, their flushes shared (see media::rename_in_place of a
    // group); what became of each, in order.
    virtual std::vector<media::InPlaceDone> rename_group(std::span<const media::InPlace> group) = 0;

    // The process is ending: every running conversion's engine ends and its part file goes.
    virtual void abort_all() = 0;
};

// The real media engine (ffmpeg). Lives as long as the process.
MediaEngine& real_media_engine();

}  // namespace velmora
