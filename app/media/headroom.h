// Headroom for MP3s kept below a true-peak ceiling: the gain a source is lowered by before it is encoded,
// and the one correction when its result still passes the ceiling. Pure; any thread.
//
// The encoder's filtering adds its own inter-sample overs, so a source at the ceiling gives an MP3 above
// it: the gain counts ENCODER_OVERSHOOT on top of the source's true peak, and the result is measured to
// be sure (see ConvertOptions::recheck).
#pragma once

#include <optional>
#include <string>

namespace velmora::media {

// The highest true peak (dBTP) an MP3 kept safe may reach.
inline constexpr double PEAK_CEILING = -1.0;
// What LAME at 320 kbit/s adds to a loud master's true peak, at most, as measured here (0.1–0.4 dB on
// limited masters), with room to spare.
inline constexpr double ENCODER_OVERSHOOT = 0.5;
// Taken off again when a result is corrected: the second encoding's overs differ a little from the first's.
inline constexpr double CORRECTION_MARGIN = 0.2;

// The gain (dB, below zero) for a source whose true peak is `source_true_peak`; none for one at or below
// the ceiling (converted exactly as it is) and for one without a true peak (silence, or not measured).
std::optional<double> headroom_gain(std::optional<double> source_true_peak);

// Whether the result of such a source is to be measured before it is placed: one whose MP3 may pass the
// ceiling through the encoder's overs alone.
bool result_needs_check(std::optional<double> source_true_peak);

// The gain to convert again with, when the result made with `gain` (none: as it is) measured
// `result_true_peak`; none when that is at or below the ceiling, or unknown.
std::optional<double> corrected_gain(std::optional<double> gain, std::optional<double> result_true_peak);

// The engine's volume filter for `gain`: "volume=-1.50dB", made from the number alone.
std::string volume_filter(double gain);

// The row's words for a result lowered by `gain`: "lowered 1.4 dB for headroom".
std::string lowered_note(double gain);

}  // namespace velmora::media
