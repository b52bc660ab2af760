// What the loudness tests measure our figures against: ffmpeg's own ebur128 filter, and an ideal
// reconstruction of a file's signal between its samples, computed here without any of the program's code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmora::testing {

// What ffmpeg's ebur128 filter (with true peaks) says of `path`: integrated loudness and true peak.
struct FfmpegSays {
    double integrated, true_peak;
};

inline FfmpegSays ffmpeg_says(const std::string& path) {
    process::Result r = process::run(
        {"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"},
        std::chrono::seconds(60));
    // The summary comes last: "I: -23.0 LUFS" ... "Peak: -20.1 dBFS".
    std::string summary = r.err.substr(r.err.rfind("Summary:"));
    std::smatch i, peak;
    std::regex_search(summary, i, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"));
    std::regex_search(summary, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"));
    return {std::stod(i[1]), std::stod(peak[1])};
}

// The samples of `path`'s first audio stream as ffmpeg decodes them, one vector per channel.
inline std::vector<std::vector<double>> decoded(const std::string& path, int channels) {
    process::Result r = process::run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map",
                                      "0:a:0", "-f", "f64le", "-c:a", "pcm_f64le", "-"},
                                     std::chrono::seconds(60));
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t frames = r.out.size() / sizeof(double) / static_cast<size_t>(channels);
    std::vector<std::vector<double>> out(static_cast<size_t>(channels), std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < out.size(); ++c)
            std::memcpy(&out[c][i], r.out.data() + (i * out.size() + c) * sizeof(double), sizeof(double));
    }
    return out;
}

// The highest absolute value of the signals rebuilt between their samples by a long Kaiser-windowed sinc
// (512 taps, silence before and after), found to 1/128 of a sample from every peak that a coarser rebuild
// (4 times, 128 taps) finds within 2 dB of its highest. Linear.
class IdealPeak {
  public:
    IdealPeak()
        : coarse_(table(COARSE_PHASES, COARSE_HALF, 8.0)), fine_(table(FINE_PHASES, FINE_HALF, 10.0)) {}

    double of(const std::vector<std::vector<double>>& channels) const {
        double best = 0;
        for (const std::vector<double>& x : channels) best = std::max(best, of(x));
        return best;
    }

  private:
    static constexpr int COARSE_PHASES = 4, COARSE_HALF = 64, FINE_PHASES = 128, FINE_HALF = 256;

    // [phase][j]: the weight of sample n - half + 1 + j for the value at n + phase / phases.
    static std::vector<std::vector<double>> table(int phases, int half, double beta) {
        std::vector<std::vector<double>> t(static_cast<size_t>(phases), std::vector<double>(2 * half));
        for (int p = 0; p < phases; ++p) {
            for (int j = 0; j < 2 * half; ++j) {
                const double d = static_cast<double>(p) / phases + half - 1 - j;
                const double u = d / half;
                const double w = std::fabs(u) < 1 ? std::cyl_bessel_i(0.0, beta * std::sqrt(1 - u * u)) /
                                                        std::cyl_bessel_i(0.0, beta)
                                                  : 0.0;
                const double sinc = d == 0 ? 1.0 : std::sin(M_PI * d) / (M_PI * d);
                t[static_cast<size_t>(p)][static_cast<size_t>(j)] = sinc * w;
            }
        }
        return t;
    }

    // The value at sample n + phase / phases (samples outside the signal are silence).
    static double at(const std::vector<double>& x, const std::vector<std::vector<double>>& t, long n,
                     int phase) {
        const std::vector<double>& w = t[static_cast<size_t>(phase)];
        const long half = static_cast<long>(w.size() / 2), first = n - half + 1;
        const long lo = std::max(0L, -first),
                   hi = std::min(static_cast<long>(w.size()), static_cast<long>(x.size()) - first);
        double s = 0;
        for (long j = lo; j < hi; ++j) s += w[static_cast<size_t>(j)] * x[static_cast<size_t>(first + j)];
        return s;
    }

    double of(const std::vector<double>& x) const {
        const long n = static_cast<long>(x.size());
        std::vector<double> coarse;
        for (long i = -COARSE_HALF; i < n + COARSE_HALF; ++i)
            for (int p = 0; p < COARSE_PHASES; ++p) coarse.push_back(std::fabs(at(x, coarse_, i, p)));
        const double top = *std::max_element(coarse.begin(), coarse.end());
        // The coarse peaks, highest first; one can rise above the coarse figure by 2 dB at most.
        const double RISE = std::pow(10.0, 2 / 20.0);
        std::vector<size_t> peaks;
        for (size_t k = 1; k + 1 < coarse.size(); ++k) {
            if (coarse[k] * RISE >= top && coarse[k] >= coarse[k - 1] && coarse[k] >= coarse[k + 1])
                peaks.push_back(k);
        }
        std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return coarse[a] > coarse[b]; });
        auto value = [&](long pos) {  // pos in 1/128ths of a sample from the first sample
            const long n0 = pos >= 0 ? pos / FINE_PHASES : -((-pos + FINE_PHASES - 1) / FINE_PHASES);
            return std::fabs(at(x, fine_, n0, static_cast<int>(pos - n0 * FINE_PHASES)));
        };
        double best = 0;
        for (size_t k : peaks) {
            if (coarse[k] * RISE < best) break;
            // Up the slope from the coarse peak in ever finer steps (a band-limited peak is one hill).
            long pos = (static_cast<long>(k) - COARSE_HALF * COARSE_PHASES) * (FINE_PHASES / COARSE_PHASES);
            double v = value(pos);
            for (long step = 16; step >= 1; step /= 2) {
                for (;;) {
                    const double left = value(pos - step), right = value(pos + step);
                    if (left > v && left >= right) {
                        pos -= step, v = left;
                    } else if (right > v) {
                        pos += step, v = right;
                    } else {
                        break;
                    }
                }
            }
            best = std::max(best, v);
        }
        return best;
    }

    std::vector<std::vector<double>> coarse_, fine_;
};

}  // namespace velmora::testing
