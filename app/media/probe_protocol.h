// What the probe helper (velmora-probe) and its client say to each other over the helper's standard input
// and output, one request and one answer at a time.
//
// A message is a count of fields followed by the fields, each a length followed by that many bytes; counts
// and lengths are 32-bit unsigned, little-endian. Fields are bytes: a path travels as it is, whatever it
// holds (no terminator, no escaping, no encoding assumed).
//
//   helper -> client, once, at start:  "velmora-probe 3", BUILD   (BUILD: the libav build it runs on)
//   client -> helper, per file:        "probe", SOURCE, PATH      (SOURCE: "global" or "first-audio")
//   helper -> client, per file:        "texts", OUT, ERR          (what the engine prints on its two streams)
//   client -> helper, per file:        "measure", PATH
//   helper -> client, per file:        "loudness", I, LRA, SP, TP, MIN, MAX, MARKS
//                                      (I to TP: decimal texts, "" where unknown; MIN, MAX, MARKS: the peak
//                                      envelope, media/envelope.h, one byte a column each, MIN and MAX
//                                      signed; or the single field "loudness" when the file holds no audio
//                                      that can be decoded)
//
// BUILD names the FFmpeg version, the run-time versions of libavutil, libavcodec and libavformat, and the
// configuration, one per line, as engine_build() (media/engine_build.h) reads them from "ffmpeg -version":
//   "version 5.1.6-0+deb12u1\nlibavutil 57.28.100\nlibavcodec 59.37.100\nlibavformat 59.27.100\n
//    configuration: --prefix=/usr ..."
//
// The helper ends when its input ends. Header only: the helper program uses it without the media library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::probe_protocol {

inline constexpr std::string_view HELLO = "velmora-probe 3";
inline constexpr std::string_view PROBE = "probe";
inline constexpr std::string_view TEXTS = "texts";
inline constexpr std::string_view MEASURE = "measure";
inline constexpr std::string_view LOUDNESS = "loudness";
inline constexpr std::string_view SOURCE_GLOBAL = "global";
inline constexpr std::string_view SOURCE_FIRST_AUDIO = "first-audio";

// Larger messages are refused, so that a confused peer cannot make the other side allocate without end.
inline constexpr uint32_t MAX_FIELDS = 16;
inline constexpr uint32_t MAX_FIELD = 256u << 20;

inline void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string message(std::initializer_list<std::string_view> fields) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(fields.size()));
    for (std::string_view f : fields) {
        put_u32(out, static_cast<uint32_t>(f.size()));
        out.append(f);
    }
    return out;
}

// Collects bytes as they arrive and hands out whole messages.
class Reader {
  public:
    void feed(std::string_view bytes) { buf_.append(bytes); }

    // The next whole message, or nullopt when more bytes are needed. Sets malformed() (and gives nullopt
    // from then on) when the bytes break the limits above.
    std::optional<std::vector<std::string>> next() {
        if (malformed_) return std::nullopt;
        size_t at = 0;
        uint32_t count = 0;
        if (!u32_at(at, count)) return std::nullopt;
        if (count > MAX_FIELDS) return refuse();
        std::vector<std::string> fields;
        fields.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t len = 0;
            if (!u32_at(at, len)) return std::nullopt;
            if (len > MAX_FIELD) return refuse();
            if (buf_.size() - at < len) return std::nullopt;
            fields.emplace_back(buf_, at, len);
            at += len;
        }
        buf_.erase(0, at);
        return fields;
    }

    bool malformed() const { return malformed_; }
    bool empty() const { return buf_.empty(); }

  private:
    bool u32_at(size_t& at, uint32_t& v) const {
        if (buf_.size() - at < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(buf_[at + i])) << (8 * i);
        at += 4;
        return true;
    }
    std::nullopt_t refuse() {
        malformed_ = true;
        buf_.clear();
        return std::nullopt;
    }

    std::string buf_;
    bool malformed_ = false;
};

}  // namespace velmora::probe_protocol
