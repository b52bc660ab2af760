// The true peak of a stream of samples (ITU-R BS.1770-4 annex 2): the highest absolute value of the
// signal between its samples, as a digital-to-analogue converter would rebuild it.
//
// The signal is oversampled 4 times below 192 kHz (twice from 192 kHz on) by a cascade of halfway
// interpolators: a 48-tap Kaiser-windowed sinc that stays flat to about 0.45 of the sample rate (white noise,
// limiters and high sines put their inter-sample peaks just there, where a short filter droops), then an
// 8-tap one from twice to four times. Each peak of the oversampled stream is refined by the parabola through
// it and its neighbours. So the figure sits just under an ideal reconstruction on bright material and on
// high sines, where a 4-times grid alone misses up to 0.7 dB.
//
// Speed: single precision, folded symmetric taps, loops the compiler vectorises, and a block is
// interpolated only when it could hold a higher peak than the one found so far (a bound from its largest
// sample and the filters' absolute sums), so quiet passages cost only their scan.
//
// One object per stream; one thread at a time.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora::probe_helper {

class TruePeak {
  public:
    TruePeak(int channels, int sample_rate);

    // `frames` frames of interleaved samples scaled to [-1, 1]. Returns where the oversampled signal rises
    // above `over` (in any channel; its values, without the refinement of the peak): the first frames of
    // the stretches of 16 frames where it does, counted from the block's first (negative for the previous
    // block's end, which each block finishes), in order per channel. None for the default: a block that
    // cannot reach the peak so far is not interpolated at all, nor one that cannot reach `over`. The view
    // holds until the next call. REQUIRES: finish() not called.
    const std::vector<std::ptrdiff_t>& add(const float* interleaved, size_t frames, float over = INFINITY);
    // The end of the stream: the last samples' interpolation, as if silence followed them; where it rises
    // above `over`, as add() tells it.
    const std::vector<std::ptrdiff_t>& finish(float over = INFINITY);

    // The highest absolute value so far, oversampled, over all channels (linear). Complete once finish() is
    // called; it may then lie under the highest sample only by the filters' ripple (callers take the
    // larger of the two).
    double peak() const { return peak_; }

  private:
    struct Channel {
        std::vector<float> first;  // the first stage's input: its history, then the block
        std::vector<float>
            second;  // the second stage's input (twice oversampled): its history, then the block's
    };

    void add_channel(Channel& ch, const float* interleaved, size_t stride, size_t frames);
    // Finds the peaks of one block of the final stream (its first two values are the previous block's last),
    // `factor` values a frame.
    void scan(const float* values, size_t count, size_t factor);

    size_t channels_;
    bool two_stages_;
    size_t lead_;  // samples before the first stage's own history, kept for the bound only
    size_t first_history_, second_history_;
    float first_sum_, second_sum_;  // the absolute sums of each stage's taps (at least 1)
    std::vector<Channel> state_;
    std::vector<float> odd_, final_;
    float peak_ = 0;
    float over_ = INFINITY;              // the current block's threshold
    std::vector<std::ptrdiff_t> overs_;  // and where it rose above it
};

}  // namespace velmora::probe_helper
