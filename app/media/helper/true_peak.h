// The true peak of a stream of samples (ITU-R BS.1770-4 annex 2): the highest absolute value of the signal
// oversampled 4 times below 96 kHz and 2 times below 192 kHz, through the same 49-tap Hann-windowed sinc
// interpolator libebur128 uses, computed in single precision a block at a time so that the compiler
// vectorises it (libebur128's own runs one sample at a time in double precision and takes most of a
// measurement's time).
//
// One object per stream; one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::probe_helper {

class TruePeak {
  public:
    TruePeak(int channels, int sample_rate);

    // `frames` frames of interleaved samples scaled to [-1, 1].
    void add(const float* interleaved, size_t frames);

    // The highest absolute value so far, oversampled, over all channels (linear; at least the highest
    // sample).
    double peak() const { return peak_; }

  private:
    int channels_;
    int factor_;                               // 1: no oversampling (192 kHz and above)
    size_t length_;                            // taps per phase
    std::vector<std::vector<float>> taps_;     // [phase][k]: the coefficient for the sample k steps back
    std::vector<std::vector<float>> history_;  // per channel: the last length_ - 1 samples, oldest first
    std::vector<float> line_, acc_;
    double peak_ = 0;
};

}  // namespace velmora::probe_helper
