// The engine's probe run, step by step as the engine takes it, with libav's log captured instead of printed.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <cstdarg>
#include <cstring>
#include <memory>

#include "media/helper/probe_texts.h"

#include "media/helper/av_handles.h"

namespace velmora::probe_helper {
namespace {

// The engine's own log callback (libav's default one with repeated lines skipped, writing to a pipe), with
// the text going to `sink` instead of standard error. Its state lives as long as one engine run.
struct LogCapture {
    std::string* sink = nullptr;
    int print_prefix = 1;
    int repeated = 0;
    std::string previous;
};
LogCapture capture;

// Tag values are passed on up to this many bytes. A file name holds at most 255 bytes of any value, so the
// names stay those of the whole value, while a value of many megabytes (a picture or a log pasted into a
// comment) costs nothing beyond libav's own copy.
constexpr size_t TAG_VALUE_MAX = 64 * 1024;

// libav's own line buffer: longer lines are compared by their first 1023 bytes only.
constexpr size_t COMPARED = 1023;

// Control characters other than backspace to carriage return are shown as "?", as libav does.
void sanitize(std::string& line) {
    for (char& c : line) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x08 || (u > 0x0d && u < 0x20)) c = '?';
    }
}

extern "C" void capture_log(void* avcl, int level, const char* fmt, va_list vl) {
    if (level >= 0) level &= 0xff;
    if (level > av_log_get_level() || !capture.sink) return;
    // A message is at most 64 KiB (libav's own limit); the prefixes are short.
    static char buf[80 * 1024];
    int n = av_log_format_line2(avcl, level, fmt, vl, buf, sizeof buf, &capture.print_prefix);
    if (n < 0) return;
    std::string line(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
    std::string compared = line.substr(0, COMPARED);
    if (capture.print_prefix && compared == capture.previous && !compared.empty() &&
        compared.back() != '\r') {
        ++capture.repeated;
        return;
    }
    if (capture.repeated > 0) {
        *capture.sink += "    Last message repeated " + std::to_string(capture.repeated) + " times\n";
        capture.repeated = 0;
    }
    capture.previous = std::move(compared);
    sanitize(line);
    *capture.sink += line;
}

// Routes libav's log into `sink` for its own lifetime, starting from the state of a fresh engine.
class LogInto {
  public:
    explicit LogInto(std::string& sink) {
        capture = LogCapture{};
        capture.sink = &sink;
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(capture_log);
    }
    ~LogInto() { capture.sink = nullptr; }
    LogInto(const LogInto&) = delete;
    LogInto& operator=(const LogInto&) = delete;
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* oc) const {
        if (oc->pb) {
            uint8_t* data = nullptr;
            avio_close_dyn_buf(oc->pb, &data);
            av_free(data);
            oc->pb = nullptr;
        }
        avformat_free_context(oc);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

void print_error(const char* filename, int err) {
    char errbuf[128];
    const char* text = errbuf;
    if (av_strerror(err, errbuf, sizeof errbuf) < 0) text = std::strerror(AVUNERROR(err));
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", filename, text);
}

// The input opened as the engine opens it; null (after the engine's message) when it cannot be.
Input open_input(const char* filename) {
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        print_error(filename, AVERROR(ENOMEM));
        return nullptr;
    }
    ic->flags |= AVFMT_FLAG_NONBLOCK;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    int err = avformat_open_input(&ic, filename, nullptr, &opts);  // frees ic on failure
    std::unique_ptr<AVDictionary, DictFree> left(opts);
    if (err < 0) {
        print_error(filename, err);
        if (err == AVERROR_PROTOCOL_NOT_FOUND)
            av_log(nullptr, AV_LOG_ERROR, "Did you mean file:%s?\n", filename);
        return nullptr;
    }
    Input input(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", filename);
        if (ic->nb_streams == 0) return nullptr;
    }
    return input;
}

// The input's chapters with their metadata, shifted by its start time as the engine shifts them.
bool copy_chapters(const AVFormatContext* ic, AVFormatContext* oc) {
    if (ic->nb_chapters == 0) return true;
    int64_t start = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    auto* chapters = static_cast<AVChapter**>(
        av_realloc_array(oc->chapters, ic->nb_chapters + oc->nb_chapters, sizeof *oc->chapters));
    if (!chapters) return false;
    oc->chapters = chapters;
    for (unsigned i = 0; i < ic->nb_chapters; ++i) {
        const AVChapter* in = ic->chapters[i];
        int64_t offset = av_rescale_q(start, AV_TIME_BASE_Q, in->time_base);
        if (in->end < offset) continue;
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out) return false;
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = in->end - offset;
        av_dict_copy(&out->metadata, in->metadata, 0);
        oc->chapters[oc->nb_chapters++] = out;
    }
    return true;
}

const AVStream* first_audio(const AVFormatContext* ic) {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return ic->streams[i];
    }
    return nullptr;
}

std::string version_text(unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
}

// Cuts every value of `dict` longer than TAG_VALUE_MAX, in place (the entries keep their order).
void cut_long_values(AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        size_t size = std::strlen(e->value);
        if (size <= TAG_VALUE_MAX) continue;
        size_t end = TAG_VALUE_MAX;
        // Between characters: UTF-8 continuation bytes are 10xxxxxx.
        while (end > 0 && (static_cast<unsigned char>(e->value[end]) & 0xC0) == 0x80) --end;
        e->value[end] = '\0';  // the value's memory stays libav's, freed with the dictionary
    }
}

void cut_long_values(AVFormatContext* ic) {
    cut_long_values(ic->metadata);
    for (unsigned i = 0; i < ic->nb_streams; ++i) cut_long_values(ic->streams[i]->metadata);
    for (unsigned i = 0; i < ic->nb_chapters; ++i) cut_long_values(ic->chapters[i]->metadata);
}

}  // namespace

Texts probe_texts(const std::string& path, bool first_audio_stream) {
    Texts texts;
    LogInto log(texts.err);
    const char* filename = path.c_str();
    Input input = open_input(filename);
    if (!input) return texts;
    AVFormatContext* ic = input.get();
    cut_long_values(ic);
    av_dump_format(ic, 0, filename, 0);

    // The output file: ffmetadata to "-", which the engine names "pipe:".
    AVFormatContext* oc_raw = nullptr;
    if (avformat_alloc_output_context2(&oc_raw, nullptr, "ffmetadata", "pipe:") < 0) return texts;
    Output output(oc_raw);
    AVFormatContext* oc = output.get();
    if (first_audio_stream) {
        const AVStream* audio = first_audio(ic);
        if (!audio) {
            av_log(nullptr, AV_LOG_FATAL, "Stream specifier %s does not match  any streams.\n", "a:0");
            return texts;
        }
        av_dict_copy(&oc->metadata, audio->metadata, AV_DICT_DONT_OVERWRITE);
    }
    if (!copy_chapters(ic, oc)) return texts;
    if (!first_audio_stream) {
        av_dict_copy(&oc->metadata, ic->metadata, AV_DICT_DONT_OVERWRITE);
        // The engine does not carry these over from the input.
        for (const char* key : {"creation_time", "company_name", "product_name", "product_version"})
            av_dict_set(&oc->metadata, key, nullptr, 0);
    }
    if (avio_open_dyn_buf(&oc->pb) < 0) return texts;
    // The muxer adds the "encoder" tag itself, as it does in the engine.
    if (avformat_write_header(oc, nullptr) < 0) return texts;
    av_dump_format(oc, 0, oc->url, 1);
    av_write_trailer(oc);
    uint8_t* data = nullptr;
    int size = avio_close_dyn_buf(oc->pb, &data);
    oc->pb = nullptr;
    if (data && size > 0) texts.out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    av_free(data);
    return texts;
}

std::string libav_build() {
    std::string conf = avformat_configuration();
    while (!conf.empty() && (conf.back() == ' ' || conf.back() == '\n')) conf.pop_back();
    return "version " + std::string(av_version_info()) + "\nlibavutil " + version_text(avutil_version()) +
           "\nlibavcodec " + version_text(avcodec_version()) + "\nlibavformat " +
           version_text(avformat_version()) + "\nconfiguration: " + conf;
}

}  // namespace velmora::probe_helper
