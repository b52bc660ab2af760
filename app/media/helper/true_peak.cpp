#include "media/helper/true_peak.h"

#include <algorithm>
#include <cmath>

namespace velmora::probe_helper {
namespace {

constexpr int TAPS = 49;
// Coefficients this small are left out, as libebur128 leaves them out.
constexpr double ALMOST_ZERO = 0.000001;

}  // namespace

TruePeak::TruePeak(int channels, int sample_rate)
    : channels_(channels),
      factor_(sample_rate < 96000    ? 4
              : sample_rate < 192000 ? 2
                                     : 1) {
    length_ = (TAPS + factor_ - 1) / factor_;
    taps_.assign(static_cast<size_t>(factor_), std::vector<float>(length_, 0.0f));
    if (factor_ > 1) {
        for (int j = 0; j < TAPS; ++j) {
            const double m = j - (TAPS - 1) / 2.0;
            double c = 1.0;
            if (std::fabs(m) > ALMOST_ZERO) c = std::sin(m * M_PI / factor_) / (m * M_PI / factor_);
            c *= 0.5 * (1 - std::cos(2 * M_PI * j / (TAPS - 1)));
            if (std::fabs(c) > ALMOST_ZERO)
                taps_[static_cast<size_t>(j % factor_)][static_cast<size_t>(j / factor_)] =
                    static_cast<float>(c);
        }
    } else {
        length_ = 1;
        taps_ = {{1.0f}};
    }
    history_.assign(static_cast<size_t>(channels_), std::vector<float>(length_ - 1, 0.0f));
}

void TruePeak::add(const float* interleaved, size_t frames) {
    const size_t ch = static_cast<size_t>(channels_), keep = length_ - 1;
    line_.resize(keep + frames);
    acc_.resize(frames);
    float best = 0;
    for (size_t c = 0; c < ch; ++c) {
        // The channel's samples after its history: line_[keep + n] is sample n of this block.
        std::copy(history_[c].begin(), history_[c].end(), line_.begin());
        for (size_t n = 0; n < frames; ++n) line_[keep + n] = interleaved[n * ch + c];
        for (const std::vector<float>& phase : taps_) {
            std::fill(acc_.begin(), acc_.end(), 0.0f);
            for (size_t k = 0; k < length_; ++k) {
                const float h = phase[k];
                if (h == 0.0f) continue;
                const float* x = line_.data() + keep - k;
                float* a = acc_.data();
                for (size_t n = 0; n < frames; ++n) a[n] += h * x[n];
            }
            for (size_t n = 0; n < frames; ++n) best = std::max(best, std::fabs(acc_[n]));
        }
        std::copy(line_.end() - static_cast<std::ptrdiff_t>(keep), line_.end(), history_[c].begin());
    }
    peak_ = std::max(peak_, static_cast<double>(best));
}

}  // namespace velmora::probe_helper
