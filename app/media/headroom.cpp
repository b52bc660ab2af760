#include "media/headroom.h"

#include <charconv>
#include <cmath>

namespace velmora::media {
namespace {

// Rounded down to a hundredth of a dB: never less lowering than was reckoned.
double down_to_hundredths(double gain) {
    return std::floor(gain * 100.0 + 1e-6) / 100.0;
}

// `value` with `decimals` places and a point whatever the locale (the window's may write a comma).
std::string fixed(double value, int decimals) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : "0";
}

}  // namespace

std::optional<double> headroom_gain(std::optional<double> source_true_peak) {
    if (!source_true_peak || !std::isfinite(*source_true_peak) || *source_true_peak <= PEAK_CEILING)
        return std::nullopt;
    return down_to_hundredths(PEAK_CEILING - (*source_true_peak + ENCODER_OVERSHOOT));
}

bool result_needs_check(std::optional<double> source_true_peak) {
    return source_true_peak && std::isfinite(*source_true_peak) &&
           *source_true_peak > PEAK_CEILING - ENCODER_OVERSHOOT;
}

std::optional<double> corrected_gain(std::optional<double> gain, std::optional<double> result_true_peak) {
    if (!result_true_peak || !std::isfinite(*result_true_peak) || *result_true_peak <= PEAK_CEILING)
        return std::nullopt;
    return down_to_hundredths(gain.value_or(0.0) + PEAK_CEILING - *result_true_peak - CORRECTION_MARGIN);
}

std::string volume_filter(double gain) {
    return "volume=" + fixed(std::isfinite(gain) ? gain : 0.0, 2) + "dB";
}

std::string lowered_note(double gain) {
    return "lowered " + fixed(std::fabs(gain), 1) + " dB for headroom";
}

}  // namespace velmora::media
