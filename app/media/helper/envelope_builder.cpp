/*
 * Gathers the lowest and highest samples of a stream of unknown length in bounded memory, then
 * spreads them over the columns asked for. add fills bins of bin_frames_ frames each; when
 * MAX_BINS are in use, halve merges them in pairs and doubles that width. mark_hot flags a bin by
 * frame number, and finish reads the bins without changing them.
 */
#include "media/helper/envelope_builder.h"

#include <algorithm>
#include <cmath>

namespace velmora::probe_helper {
namespace {

// Clamping comes before the cast: 1.2 gives 152, which would wrap to a negative int8_t, and so
// becomes 127.
int8_t quantised(float x) {
    return static_cast<int8_t>(std::clamp(std::lround(x * 127.0f), -127l, 127l));
}

}  // namespace

EnvelopeBuilder::EnvelopeBuilder(int channels) : channels_(static_cast<size_t>(std::max(channels, 1))) {
    bins_.reserve(MAX_BINS);
}

void EnvelopeBuilder::halve() {
    const size_t n = bins_.size();
    for (size_t i = 0; i < n / 2; ++i) {
        const Bin& a = bins_[2 * i];
        const Bin& b = bins_[2 * i + 1];
        bins_[i] = Bin{std::min(a.min, b.min), std::max(a.max, b.max), a.hot || b.hot};
    }
    // An odd last bin moves down unmerged and stays half empty: five one-frame bins become three
    // of two frames, the last with room for one more.
    if (n % 2) bins_[n / 2] = bins_[n - 1];
    bins_.resize((n + 1) / 2);
    bin_frames_ *= 2;
}

float EnvelopeBuilder::add(const float* x, size_t frames) {
    float top = 0;
    while (frames > 0) {
        // A new bin begins (after a halving the last bin may have room again).
        if (frames_ % bin_frames_ == 0) {
            if (bins_.size() == MAX_BINS) halve();
            // Tested again because halving changed bin_frames_: if the last bin now has room, the
            // next samples belong in it.
            if (frames_ % bin_frames_ == 0) bins_.push_back(Bin{});
        }
        // The rest of the current bin, or of the block.
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(frames, bin_frames_ - frames_ % bin_frames_));
        // Samples are interleaved, so one range covers all channels of these frames.
        const size_t count = take * channels_;
        float lo = x[0], hi = x[0];
        for (size_t i = 1; i < count; ++i) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        Bin& bin = bins_.back();
        const bool fresh = frames_ % bin_frames_ == 0;
        bin.min = fresh ? lo : std::min(bin.min, lo);
        bin.max = fresh ? hi : std::max(bin.max, hi);
        // Largest magnitude in this call alone, not in the whole stream.
        top = std::max({top, -lo, hi});
        frames_ += take;
        x += count;
        frames -= take;
    }
    return top;
}

void EnvelopeBuilder::mark_hot(uint64_t frame) {
    if (bins_.empty()) return;
    // Frame 10 with four frames a bin marks bin 2; a frame past the end marks the last bin.
    bins_[std::min<size_t>(static_cast<size_t>(frame / bin_frames_), bins_.size() - 1)].hot = true;
}

media::Envelope EnvelopeBuilder::finish(size_t columns) const {
    if (frames_ == 0) return {};
    // Never more columns than frames, or some would stay empty.
    const uint64_t n = std::min<uint64_t>(std::max<size_t>(columns, 1), frames_);
    std::vector<Bin> cols(n);
    std::vector<bool> seen(n, false);
    for (size_t b = 0; b < bins_.size(); ++b) {
        // Each bin goes to the column that holds its middle frame (one frame a bin, exactly, while the
        // stream is shorter than MAX_BINS; otherwise every column holds several bins).
        const uint64_t from = b * bin_frames_, to = std::min(frames_, from + bin_frames_);
        // Five one-frame bins over two columns give j = 0, 0, 0, 1, 1. Cutting `to` at frames_
        // keeps the middle inside the stream, and so j below n.
        const size_t j = static_cast<size_t>((from + to - 1) / 2 * n / frames_);
        Bin& c = cols[j];
        c.min = seen[j] ? std::min(c.min, bins_[b].min) : bins_[b].min;
        c.max = seen[j] ? std::max(c.max, bins_[b].max) : bins_[b].max;
        c.hot = c.hot || bins_[b].hot;
        seen[j] = true;
    }
    media::Envelope e;
    for (const Bin& c : cols) {
        const float top = std::max(-c.min, c.max);
        uint8_t marks = 0;
        // Marks are taken from the unrounded samples: 0.997 also rounds to 127 but is not at full
        // scale.
        if (c.hot || top > media::HOT_ABOVE) marks |= media::HOT;
        if (top >= media::FULL_SCALE_AT) marks |= media::FULL_SCALE;
        e.min.push_back(quantised(c.min));
        e.max.push_back(quantised(c.max));
        e.marks.push_back(marks);
    }
    return e;
}

}  // namespace velmora::probe_helper
