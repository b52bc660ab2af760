#include "media/helper/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::probe_helper {
namespace {

// The first stage sets the accuracy: 48 taps and a light window keep it flat to about 0.45 of the sample
// rate and its images 45 dB down (a true-peak meter needs the band more than a deep stopband). The second
// works on a band already half as wide, so 8 taps do.
constexpr int FIRST_TAPS = 48;
constexpr double FIRST_BETA = 4.5;
constexpr int SECOND_TAPS = 8;
constexpr double SECOND_BETA = 5.0;
// How many frames the final stream lags the block it comes from, with either number of stages (half the
// first filter, less the samples it keeps; the second stage adds a fraction of a frame).
constexpr std::ptrdiff_t DELAY = 25;
// Where the signal rises above a threshold is told to this many frames.
constexpr size_t CHUNK = 16;
// A parabola through a point and two neighbours no higher rises at most an eighth above it.
constexpr float VERTEX_GAIN = 1.125f;

// Four lanes: SSE on x86, NEON on ARM, plain code elsewhere.
typedef float Lanes __attribute__((vector_size(16)));
constexpr size_t LANES = 4;

inline Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The folded taps of a halfway interpolator (a Kaiser-windowed sinc, unity gain at DC): the value halfway
// between line[n + taps/2 - 1] and line[n + taps/2] is the sum over j of taps[j] * (line[n + j] +
// line[n + taps - 1 - j]).
std::vector<float> halfway_taps(int taps, double beta) {
    const int half = taps / 2;
    std::vector<double> h(static_cast<size_t>(half));
    double sum = 0;
    for (int j = 0; j < half; ++j) {
        const double t = half - 0.5 - j;  // how far line[n + j] lies from the halfway point
        const double u = t / half;
        const double window =
            std::cyl_bessel_i(0.0, beta * std::sqrt(1 - u * u)) / std::cyl_bessel_i(0.0, beta);
        h[static_cast<size_t>(j)] = std::sin(M_PI * t) / (M_PI * t) * window;
        sum += 2 * h[static_cast<size_t>(j)];
    }
    std::vector<float> out;
    for (double v : h) out.push_back(static_cast<float>(v / sum));
    return out;
}

const std::vector<float>& first_taps() {
    static const std::vector<float> taps = halfway_taps(FIRST_TAPS, FIRST_BETA);
    return taps;
}

const std::vector<float>& second_taps() {
    static const std::vector<float> taps = halfway_taps(SECOND_TAPS, SECOND_BETA);
    return taps;
}

float absolute_sum(const std::vector<float>& taps) {
    float sum = 0;
    for (float t : taps) sum += 2 * std::fabs(t);
    return std::max(sum, 1.0f);
}

// out[n] for n in [0, count): the value halfway between line[n + TAPS/2 - 1] and line[n + TAPS/2].
template <int TAPS>
void halfway(const float* taps, const float* line, float* out, size_t count) {
    constexpr int HALF = TAPS / 2;
    size_t n = 0;
    for (; n + 4 * LANES <= count; n += 4 * LANES) {
        Lanes a = {}, b = {}, c = {}, d = {};
        for (int j = 0; j < HALF; ++j) {
            const float h = taps[j];
            const float* lo = line + n + j;
            const float* hi = line + n + (TAPS - 1 - j);
            a += h * (load(lo) + load(hi));
            b += h * (load(lo + LANES) + load(hi + LANES));
            c += h * (load(lo + 2 * LANES) + load(hi + 2 * LANES));
            d += h * (load(lo + 3 * LANES) + load(hi + 3 * LANES));
        }
        std::memcpy(out + n, &a, sizeof a);
        std::memcpy(out + n + LANES, &b, sizeof b);
        std::memcpy(out + n + 2 * LANES, &c, sizeof c);
        std::memcpy(out + n + 3 * LANES, &d, sizeof d);
    }
    for (; n < count; ++n) {
        float s = 0;
        for (int j = 0; j < HALF; ++j) s += taps[j] * (line[n + j] + line[n + TAPS - 1 - j]);
        out[n] = s;
    }
}

float largest(const float* x, size_t count) {
    float m = 0;
    for (size_t i = 0; i < count; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// The magnitudes of an oversampled stream: its even values from `line` (from where the halfway values
// begin), its odd ones from `odd`.
void interleave(const float* line, const float* odd, size_t count, float* out) {
    for (size_t m = 0; m < count; ++m) {
        out[2 * m] = std::fabs(line[m]);
        out[2 * m + 1] = std::fabs(odd[m]);
    }
}

}  // namespace

TruePeak::TruePeak(int channels, int sample_rate)
    : channels_(static_cast<size_t>(std::max(channels, 1))), two_stages_(sample_rate < 192000) {
    // The last stage keeps one more value than its taps need, so that each block also recomputes the
    // previous block's last output and the peak at the boundary is refined like any other. With two stages,
    // the first keeps the samples that the second stage's history was made from as well, so that the bound
    // on a block covers all it will bring out.
    lead_ = two_stages_ ? SECOND_TAPS / 2 : 0;
    first_history_ = two_stages_ ? FIRST_TAPS - 1 + lead_ : FIRST_TAPS;
    second_history_ = SECOND_TAPS;
    first_sum_ = absolute_sum(first_taps());
    second_sum_ = two_stages_ ? absolute_sum(second_taps()) : 1.0f;
    state_.resize(channels_);
    for (Channel& ch : state_) {
        ch.first.assign(first_history_, 0.0f);
        ch.second.assign(second_history_, 0.0f);
    }
}

const std::vector<std::ptrdiff_t>& TruePeak::add(const float* interleaved, size_t frames, float over) {
    over_ = over;
    overs_.clear();
    if (frames == 0) return overs_;
    for (size_t c = 0; c < channels_; ++c) add_channel(state_[c], interleaved + c, channels_, frames);
    return overs_;
}

const std::vector<std::ptrdiff_t>& TruePeak::finish(float over) {
    // Enough silence for the filters to ring out past the last sample, as they would into what follows.
    const size_t tail = FIRST_TAPS + SECOND_TAPS;
    std::vector<float> silence(tail * channels_, 0.0f);
    return add(silence.data(), tail, over);
}

void TruePeak::add_channel(Channel& ch, const float* samples, size_t stride, size_t frames) {
    const size_t k1 = first_history_;
    ch.first.resize(k1 + frames);
    for (size_t n = 0; n < frames; ++n) ch.first[k1 + n] = samples[n * stride];

    // Nothing this block brings out (its own samples' and what the filters still hold of the last block's)
    // can reach the peak so far, nor the threshold asked about: only the histories move on.
    const float bound = VERTEX_GAIN * second_sum_ * first_sum_ * largest(ch.first.data(), k1 + frames);
    const size_t tail_pairs = second_history_ / 2;
    const bool skip = bound <= peak_ && bound <= over_ && (!two_stages_ || frames >= tail_pairs);
    const float* first = ch.first.data() + lead_;

    if (!two_stages_) {
        if (!skip) {
            // One output more than frames: the first recomputes the previous block's last.
            const size_t count = frames + 1;
            odd_.resize(count);
            final_.resize(2 * count);
            halfway<FIRST_TAPS>(first_taps().data(), first, odd_.data(), count);
            interleave(first + FIRST_TAPS / 2 - 1, odd_.data(), count, final_.data());
            scan(final_.data(), final_.size(), 2);
        }
    } else {
        const size_t k2 = second_history_;
        // The twice-oversampled stream of this block, or only as much of its end as the next block needs.
        const size_t from = skip ? frames - tail_pairs : 0;
        const size_t pairs = frames - from;
        odd_.resize(pairs);
        halfway<FIRST_TAPS>(first_taps().data(), first + from, odd_.data(), pairs);
        if (skip) ch.second.clear();
        const size_t base = ch.second.size();
        ch.second.resize(base + 2 * pairs);
        float* twice = ch.second.data() + base;
        for (size_t n = 0; n < pairs; ++n) {
            twice[2 * n] = first[from + n + FIRST_TAPS / 2 - 1];
            twice[2 * n + 1] = odd_[n];
        }
        if (!skip) {
            const float* second = ch.second.data();
            const size_t count = 2 * frames + 1;
            odd_.resize(count);
            final_.resize(2 * count);
            halfway<SECOND_TAPS>(second_taps().data(), second, odd_.data(), count);
            interleave(second + SECOND_TAPS / 2 - 1, odd_.data(), count, final_.data());
            scan(final_.data(), final_.size(), 4);
        }
        ch.second.erase(ch.second.begin(), ch.second.end() - static_cast<std::ptrdiff_t>(k2));
    }
    ch.first.erase(ch.first.begin(), ch.first.end() - static_cast<std::ptrdiff_t>(k1));
}

void TruePeak::scan(const float* values, size_t count, size_t factor) {
    float top = 0;
    if (over_ == INFINITY) {
        top = largest(values, count);
    } else {
        // Where it rises above `over_`, CHUNK frames at a time (the oversampled values themselves: the
        // parabolas below refine the peak by a fraction of a dB, which a column's mark can do without).
        const size_t chunk = CHUNK * factor;
        for (size_t from = 0; from < count; from += chunk) {
            const float high = largest(values + from, std::min(chunk, count - from));
            top = std::max(top, high);
            // The final stream lags its block by the filters' delay and the histories: DELAY frames.
            const std::ptrdiff_t frame = static_cast<std::ptrdiff_t>(from / factor) - DELAY;
            if (high > over_ && (overs_.empty() || overs_.back() != frame)) overs_.push_back(frame);
        }
    }
    float best = std::max(peak_, top);
    if (top * VERTEX_GAIN > peak_) {
        // The parabola through each local maximum and its neighbours (the last waits for its neighbour in the
        // next block, where it comes again).
        for (size_t i = 1; i + 1 < count; ++i) {
            const float a = values[i - 1], b = values[i], c = values[i + 1];
            const float bend = a - 2 * b + c;
            if (b >= a && b >= c && bend < 0) best = std::max(best, b - 0.125f * (a - c) * (a - c) / bend);
        }
    }
    peak_ = best;
}

}  // namespace velmora::probe_helper
