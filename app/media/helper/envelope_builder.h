// Gathers a stream's peak envelope (media/envelope.h) as its samples pass, before its length is known (a
// probe's duration may be wrong or missing): samples go into bins of a power-of-two number of frames, and
// whenever the bins reach MAX_BINS, neighbours merge and the bins' length doubles. So the memory stays
// bounded (a few tens of KB), and at the end each column holds the bins whose middles fall in it, at least
// MAX_BINS / 2 / columns of them: a column's edges are off by at most half a bin, a 25th of a column or less
// at 320 columns (and exact for a stream shorter than MAX_BINS frames).
//
// One object per stream; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/envelope.h"

namespace velmora::probe_helper {

class EnvelopeBuilder {
  public:
    static constexpr size_t MAX_BINS = 1 << 13;

    explicit EnvelopeBuilder(int channels);

    // `frames` frames of interleaved samples in [-1, 1]. Returns the highest absolute sample among them.
    float add(const float* interleaved, size_t frames);
    // A true peak above HOT_ABOVE lies near `frame` (counted from the stream's first; one past the last
    // counts as the last).
    void mark_hot(uint64_t frame);

    uint64_t frames() const { return frames_; }
    // The envelope in min(columns, frames()) columns; none at all before the first frame.
    media::Envelope finish(size_t columns = media::ENVELOPE_COLUMNS) const;

  private:
    struct Bin {
        float min = 0, max = 0;
        bool hot = false;  // a true peak above HOT_ABOVE
    };
    void halve();

    size_t channels_;
    uint64_t bin_frames_ = 1;  // frames per bin
    uint64_t frames_ = 0;
    std::vector<Bin> bins_;  // the last one may be partly filled
};

}  // namespace velmora::probe_helper
