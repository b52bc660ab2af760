// Probe: a file's global metadata (ffmetadata on standard output) and duration (standard error).
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

#include "base/paths.h"
#include "base/process.h"
#include "media/engine.h"
#include "media/probe.h"
#include "media/probe_helper.h"
#include "media/source_file.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// CRLF and every other CR become one LF; but a CR before an escaped LF is a value's own CRLF (the engine
// escapes only the LF of it), which stays one escaped LF.
std::string fold_line_ends(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (std::string_view(text).substr(i + 1, 2) == "\\\n") {
            continue;
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// Position of the first "=" not taken by a backslash pair, or npos.
size_t unescaped_equals(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;  // the next character is plain text, whatever it is
        } else if (line[i] == '=') {
            return i;
        }
    }
    return std::string_view::npos;
}

void read_tag_line(std::string_view line, Tags& tags) {
    if (line.empty() || line[0] == ';' || line[0] == '#') return;
    size_t eq = unescaped_equals(line);
    if (eq == std::string_view::npos || eq == 0) return;
    std::string key = text::lower(_unescape_meta(line.substr(0, eq)));
    std::string value = _unescape_meta(line.substr(eq + 1));
    for (auto& [k, v] : tags) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    tags.emplace_back(std::move(key), std::move(value));
}

// A run of Unicode decimal digits at `i`, as ASCII digits; advances `i`. Empty when none.
std::string digits_at(std::u32string_view s, size_t& i) {
    std::string out;
    while (i < s.size() && u_isdigit(static_cast<UChar32>(s[i]))) {
        out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(s[i])));
        ++i;
    }
    return out;
}

double whole_number(const std::string& digits) {
    double v = 0;
    for (char d : digits) v = v * 10 + (d - '0');
    return v;
}

// The duration when "Duration:" at `i` is followed by the expected time, else nullopt.
std::optional<double> duration_at(std::u32string_view s, size_t i) {
    i += 9;  // "Duration:"
    while (i < s.size() && u_isUWhiteSpace(static_cast<UChar32>(s[i]))) ++i;
    std::string hours = digits_at(s, i);
    if (hours.empty() || i >= s.size() || s[i] != U':') return std::nullopt;
    ++i;
    std::string minutes = digits_at(s, i);
    if (minutes.empty() || i >= s.size() || s[i] != U':') return std::nullopt;
    ++i;
    std::string seconds = digits_at(s, i);
    if (seconds.empty()) return std::nullopt;
    if (i + 1 < s.size() && s[i] == U'.') {
        size_t j = i + 1;
        std::string fraction = digits_at(s, j);
        if (!fraction.empty()) seconds += "." + fraction;
    }
    double secs = 0;
    std::from_chars(seconds.data(), seconds.data() + seconds.size(), secs);
    return whole_number(hours) * 3600 + whole_number(minutes) * 60 + secs;
}

}  // namespace

std::string _unescape_meta(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

Tags read_tags(std::string_view text) {
    Tags tags;
    std::u32string all = text::decode(text);
    std::u32string_view rest = all;
    for (;;) {
        // A backslash pairs with the character after it, a line break too: the engine writes a value's
        // line feed so, and the line goes on. An escaped CRLF is one line feed of the value.
        std::u32string line;
        size_t end = 0;
        for (; end < rest.size() && !text::is_line_break(rest[end]); ++end) {
            line += rest[end];
            if (rest[end] != U'\\' || end + 1 == rest.size()) continue;
            ++end;
            const bool crlf = rest[end] == U'\r' && end + 1 < rest.size() && rest[end + 1] == U'\n';
            line += crlf ? U'\n' : rest[end];
            if (crlf) ++end;
        }
        std::string utf8 = text::encode(line);
        if (utf8.starts_with('[')) break;  // only the global section, before the first section header
        read_tag_line(utf8, tags);
        if (end == rest.size()) break;
        size_t next = end + 1;
        if (rest[end] == U'\r' && next < rest.size() && rest[next] == U'\n') ++next;
        rest.remove_prefix(next);
    }
    return tags;
}

std::optional<double> read_duration(std::string_view text) {
    static constexpr std::u32string_view KEY = U"Duration:";
    std::u32string s = text::decode(text);
    for (size_t at = s.find(KEY); at != std::u32string::npos; at = s.find(KEY, at + 1)) {
        if (auto d = duration_at(s, at)) return d;
    }
    return std::nullopt;
}

std::optional<Picture> read_picture(std::string_view text) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("Output #")) break;  // what the engine would write, not what the file holds
        constexpr std::string_view STREAM = "Stream #0:", VIDEO = ": Video: ";
        size_t at = line.find(STREAM);
        if (at == std::string_view::npos || line.find("(attached pic)") == std::string_view::npos) continue;
        size_t video = line.find(VIDEO, at);
        if (video == std::string_view::npos) continue;
        std::string_view number = line.substr(at + STREAM.size());
        int stream = 0;
        auto [after, ec] = std::from_chars(number.data(), number.data() + number.size(), stream);
        if (ec != std::errc() || after == number.data()) continue;
        std::string_view codec = line.substr(video + VIDEO.size());
        codec = codec.substr(0, codec.find_first_of(" ,"));
        if (codec.empty()) continue;
        return Picture{stream, std::string(codec)};
    }
    return std::nullopt;
}

bool tags_on_audio_stream(std::string_view path) {
    std::string_view suffix = paths::split_suffix(paths::base_name(path)).second;
    if (suffix.empty()) return false;
    std::string ext = text::lower(suffix.substr(1));
    return std::find(STREAM_TAG_EXT.begin(), STREAM_TAG_EXT.end(), ext) != STREAM_TAG_EXT.end();
}

ProbeResult probe(const std::string& path, std::chrono::milliseconds limit) {
    std::string engine = find_ffmpeg();
    // A pipe, a socket or a device would hold the engine until the time limit: nothing to read there.
    if (check_source(path).kind == SourceCheck::special) return {};
    MetadataSource source =
        tags_on_audio_stream(path) ? MetadataSource::FirstAudioStream : MetadataSource::Global;
    // Both read the path as libavformat does, where "name:" begins a URL: it must name the file.
    const std::string input = paths::for_engine(path);
    std::optional<ProbeTexts> texts = helper_probe(engine, input, source, limit);
    if (!texts) {
        std::vector<std::string> argv = {paths::as_program(engine), "-hide_banner", "-nostdin", "-i", input};
        if (source == MetadataSource::FirstAudioStream) argv.insert(argv.end(), {"-map_metadata", "0:s:a:0"});
        argv.insert(argv.end(), {"-f", "ffmetadata", "-"});
        try {
            process::Result run = process::run(argv, limit);
            texts = ProbeTexts{std::move(run.out), std::move(run.err)};
        } catch (const std::exception&) {
            return {};  // cannot be started, ran past the limit: nothing is known about the file
        }
    }
    std::string out = fold_line_ends(text::to_valid_utf8(texts->out));
    std::string err = fold_line_ends(text::to_valid_utf8(texts->err));
    return {read_tags(out), read_duration(err), read_picture(err)};
}

}  // namespace velmora::media
