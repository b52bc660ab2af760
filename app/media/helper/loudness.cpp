// Loudness and peaks: libavformat demuxes, libavcodec decodes, libebur128 measures.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/helper/av_handles.h"
#include "media/helper/envelope_builder.h"
#include "media/helper/loudness.h"
#include "media/helper/true_peak.h"

namespace velmora::probe_helper {
namespace {

struct StateFree {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

// How libebur128 weighs each channel, as BS.1770 does (and ffmpeg's ebur128 filter): the surround
// channels count 1.41 times, the low-frequency channel not at all, every other one once.
int channel_kind(AVChannel ch) {
    switch (ch) {
        case AV_CHAN_FRONT_LEFT:
            return EBUR128_LEFT;
        case AV_CHAN_FRONT_RIGHT:
            return EBUR128_RIGHT;
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2:
            return EBUR128_UNUSED;
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_SIDE_LEFT:
            return EBUR128_LEFT_SURROUND;
        case AV_CHAN_BACK_RIGHT:
        case AV_CHAN_SIDE_RIGHT:
            return EBUR128_RIGHT_SURROUND;
        default:
            return EBUR128_CENTER;
    }
}

// One decoded frame as interleaved samples in [-1, 1], whatever its sample format.
class AsFloat {
  public:
    explicit AsFloat(int channels) : channels_(static_cast<size_t>(channels)), last_(channels_, 0.0f) {}

    // Null for a format that holds no samples.
    const float* convert(const AVFrame* f, AVSampleFormat fmt) {
        const size_t n = static_cast<size_t>(f->nb_samples);
        out_.resize(n * channels_);
        const bool planar = av_sample_fmt_is_planar(fmt);
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8:
                fill<uint8_t>(f, n, planar, [](uint8_t v) { return (v - 128) / 128.0f; });
                break;
            case AV_SAMPLE_FMT_S16:
                fill<int16_t>(f, n, planar, [](int16_t v) { return v / 32768.0f; });
                break;
            case AV_SAMPLE_FMT_S32:
                fill<int32_t>(f, n, planar, [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
                break;
            case AV_SAMPLE_FMT_S64:
                fill<int64_t>(f, n, planar,
                              [](int64_t v) { return static_cast<float>(v / 9223372036854775808.0); });
                break;
            case AV_SAMPLE_FMT_FLT:
                fill<float>(f, n, planar, [](float v) { return v; });
                conceal(n);
                break;
            case AV_SAMPLE_FMT_DBL:
                fill<double>(f, n, planar, [](double v) { return static_cast<float>(v); });
                conceal(n);
                break;
            default:
                return nullptr;
        }
        return out_.data();
    }

  private:
    template <class T, class Scale>
    void fill(const AVFrame* f, size_t n, bool planar, Scale scale) {
        for (size_t c = 0; c < channels_; ++c) {
            const T* in = reinterpret_cast<const T*>(f->extended_data[planar ? c : 0]);
            const size_t step = planar ? 1 : channels_, first = planar ? 0 : c;
            for (size_t i = 0; i < n; ++i) out_[i * channels_ + c] = scale(in[first + i * step]);
        }
    }

    // A float sample that is no number or infinite is damage: it takes the value of the one before it in its
    // channel, so that it costs that sample only (as silence it would be a click, and one such sample left
    // in would make every figure unknown).
    void conceal(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t c = 0; c < channels_; ++c) {
                float& v = out_[i * channels_ + c];
                if (std::isfinite(v)) {
                    last_[c] = v;
                } else {
                    v = last_[c];
                }
            }
        }
    }

    size_t channels_;
    std::vector<float> out_;
    std::vector<float> last_;  // per channel: the last finite sample
};

std::optional<double> decibels(double linear) {
    if (!(linear > 0) || !std::isfinite(linear)) return std::nullopt;
    return 20 * std::log10(linear);
}

// The best audio stream of `path`, open for decoding (the other streams discarded); none when there is none
// or it cannot be decoded.
struct AudioInput {
    std::unique_ptr<AVFormatContext, InputCloser> input;
    std::unique_ptr<AVCodecContext, CodecFree> dec;
    int index = -1;
};

std::optional<AudioInput> open_audio(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    AudioInput in;
    in.input.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    in.index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (in.index < 0 || !codec) return std::nullopt;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (static_cast<int>(i) != in.index) raw->streams[i]->discard = AVDISCARD_ALL;
    }
    in.dec.reset(avcodec_alloc_context3(codec));
    if (!in.dec || avcodec_parameters_to_context(in.dec.get(), raw->streams[in.index]->codecpar) < 0)
        return std::nullopt;
    in.dec->thread_count = 1;  // one helper takes one core
    if (avcodec_open2(in.dec.get(), codec, nullptr) < 0) return std::nullopt;
    if (in.dec->ch_layout.nb_channels <= 0 || in.dec->sample_rate <= 0) return std::nullopt;
    return in;
}

// The figures once every frame was added: libebur128's loudness and sample peak, and the true peak.
Measured figures(ebur128_state* st, int channels, double true_peak) {
    Measured m;
    double value = 0;
    if (ebur128_loudness_global(st, &value) == EBUR128_SUCCESS && std::isfinite(value)) m.integrated = value;
    if (m.integrated && ebur128_loudness_range(st, &value) == EBUR128_SUCCESS && std::isfinite(value))
        m.range = value;
    double sample = 0;
    for (int c = 0; c < channels; ++c) {
        if (ebur128_sample_peak(st, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
            sample = std::max(sample, value);
    }
    m.sample_peak = decibels(sample);
    m.true_peak = decibels(std::max(true_peak, sample));
    return m;
}

}  // namespace

std::optional<Measured> measure_loudness(const std::string& path, bool with_envelope) {
    std::optional<AudioInput> in = open_audio(path);
    if (!in) return std::nullopt;
    AVFormatContext* raw = in->input.get();
    const int index = in->index;
    std::unique_ptr<AVCodecContext, CodecFree>& dec = in->dec;
    const int channels = dec->ch_layout.nb_channels;

    // libebur128 measures loudness and the sample peak; the true peak is ours (see true_peak.h).
    std::unique_ptr<ebur128_state, StateFree> st(
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(dec->sample_rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK));
    TruePeak true_peak(channels, dec->sample_rate);
    if (!st) return std::nullopt;
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        for (int c = 0; c < channels; ++c) {
            AVChannel ch = av_channel_layout_channel_from_index(&dec->ch_layout, static_cast<unsigned>(c));
            ebur128_set_channel(st.get(), static_cast<unsigned>(c), channel_kind(ch));
        }
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return std::nullopt;
    AsFloat as_float(channels);
    EnvelopeBuilder envelope(channels);
    const auto hot_above = static_cast<float>(media::HOT_ABOVE);
    bool any = false;
    auto drain = [&]() -> bool {
        for (;;) {
            int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // A stream whose format changes midway (rare) is measured as far as it keeps the first one.
            if (frame->ch_layout.nb_channels != channels || frame->sample_rate != dec->sample_rate)
                return true;
            const float* samples = as_float.convert(frame.get(), static_cast<AVSampleFormat>(frame->format));
            const size_t n = static_cast<size_t>(frame->nb_samples);
            if (!samples || ebur128_add_frames_float(st.get(), samples, n) != EBUR128_SUCCESS) return false;
            // Where a block's samples already pass the mark, its columns are marked by them; only one under
            // it asks the true peak where it rises above between its samples.
            const float top = with_envelope ? envelope.add(samples, n) : INFINITY;
            const auto first = static_cast<std::ptrdiff_t>(envelope.frames() - n);
            for (std::ptrdiff_t at : true_peak.add(samples, n, top > hot_above ? INFINITY : hot_above))
                envelope.mark_hot(static_cast<uint64_t>(std::max<std::ptrdiff_t>(0, first + at)));
            any = true;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // A damaged packet costs its own samples only, as in the engine.
            if (avcodec_send_packet(dec.get(), packet.get()) >= 0 && !drain()) {
                av_packet_unref(packet.get());
                return std::nullopt;
            }
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    if (!drain() || !any) return std::nullopt;
    // The filters ringing out after the last frame belong to it (mark_hot takes a frame past the end as the
    // last).
    const auto end = static_cast<std::ptrdiff_t>(envelope.frames());
    for (std::ptrdiff_t at : true_peak.finish(with_envelope ? hot_above : INFINITY))
        envelope.mark_hot(static_cast<uint64_t>(std::max<std::ptrdiff_t>(0, end + at)));

    Measured m = figures(st.get(), channels, true_peak.peak());
    if (with_envelope) m.envelope = envelope.finish();
    return m;
}

}  // namespace velmora::probe_helper
