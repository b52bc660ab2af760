// A file's loudness and peaks after EBU R128 / ITU-R BS.1770-4 (libebur128), measured on its first audio
// stream decoded in-process by libavformat and libavcodec. Reads the audio, never changes it.
//
// Single-threaded use per call; no shared state (libav's log goes wherever the caller routes it).
#pragma once

#include <optional>
#include <string>

#include "media/envelope.h"

namespace velmora::probe_helper {

struct Measured {
    // Integrated loudness (LUFS); nullopt when nothing passes the absolute gate (silence, or under 0.4 s).
    std::optional<double> integrated;
    // Loudness range (LU); nullopt when it cannot be told (under 3 s, or silence).
    std::optional<double> range;
    // The highest sample and the highest true peak (see true_peak.h) over all channels, in dBFS / dBTP;
    // nullopt for digital silence.
    std::optional<double> sample_peak;
    std::optional<double> true_peak;
    // The peak envelope, gathered in the same pass (at least one column).
    media::Envelope envelope;
};

// The figures of `path`; nullopt when it holds no audio that can be decoded. A float sample that is no
// number or infinite (damage) is measured as the sample before it: the rest of the file still reads true.
// Without `envelope` (benchmarks: what the envelope costs) the envelope is left empty.
std::optional<Measured> measure_loudness(const std::string& path, bool envelope = true);

}  // namespace velmora::probe_helper
