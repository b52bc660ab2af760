// A file's loudness and peaks (EBU R128 / ITU-R BS.1770-4), measured by the probe helper on its first audio
// stream: read only, never a change to the audio, and no engine process per file.
//
// Any thread; several measurements run side by side, each in a helper process of its own (see
// probe_helper.h), so a file that crashes or hangs its helper costs its own figures only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "media/envelope.h"

namespace velmora::media {

struct Loudness {
    std::optional<double> integrated;   // LUFS; none for silence or under 0.4 s of sound
    std::optional<double> range;        // LU; none where integrated is none
    std::optional<double> sample_peak;  // dBFS; none for digital silence
    std::optional<double>
        true_peak;  // dBTP (between the samples: helper/true_peak.h); none for digital silence
    // The peak envelope (media/envelope.h): measured with the figures; none in a record cached before
    // envelopes were kept.
    std::optional<Envelope> envelope = {};
    bool operator==(const Loudness&) const = default;
};

// How long one measurement may take: a minute, and a second more for every 20 s of sound (a helper
// measures at many times real time; an hour-long mix takes well under the limit).
std::chrono::milliseconds measure_limit(std::optional<double> duration);

// The figures of `path`; nullopt when it holds no audio that can be decoded, when no helper can be started,
// when its helper crashed or had not answered within `limit` (it is then killed), and when `stopped`
// answers true (asked every 50 ms while the helper works; the helper is then killed at once). A pipe, a
// socket or a device is never opened.
std::optional<Loudness> measure_loudness(const std::string& path, std::chrono::milliseconds limit,
                                         const std::function<bool()>& stopped = {});

}  // namespace velmora::media
