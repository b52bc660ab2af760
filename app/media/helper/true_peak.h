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

#include <cstddef>
#include <vector>

namespace velmora::probe_helper {

class TruePeak {
  public:
    TruePeak(int channels, int sample_rate);

    // `frames` frames of interleaved samples scaled to [-1, 1]. REQUIRES: finish() not called yet.
    void add(const float* interleaved, size_t frames);
    // The end of the stream: the last samples' interpolation, as if silence followed them.
    void finish();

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
    // Finds the peaks of one block of the final stream (its first two values are the previous block's last).
    void scan(const float* values, size_t count);

    size_t channels_;
    bool two_stages_;
    size_t lead_;  // samples before the first stage's own history, kept for the bound only
    size_t first_history_, second_history_;
    float first_sum_, second_sum_;  // the absolute sums of each stage's taps (at least 1)
    std::vector<Channel> state_;
    std::vector<float> odd_, final_;
    float peak_ = 0;
};

}  // namespace velmora::probe_helper
