/*
 * Turns a request's target and Range header into a status, headers and an open file with the span
 * of it to send; the sending is left to the caller. answer_row_media starts from a 404 answer and
 * returns it whenever a step fails: token, host lookup, preview or opening. Only then does
 * parse_range choose between whole, part and unsatisfiable, against the size of the file just
 * opened.
 */
#include "window/row_media_request.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "text/text.h"

namespace velmora {
namespace {

constexpr size_t TOKEN_LENGTH = 32;

bool is_token(std::string_view s) {
    return s.size() == TOKEN_LENGTH && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<uint64_t> number(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // A number too big for 64 bits, such as 18446744073709551616, counts as no number, so
    // parse_range ignores the header.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::string> row_media_token(std::string_view target) {
    if (!target.starts_with('/')) return std::nullopt;
    target.remove_prefix(1);
    if (!is_token(target)) return std::nullopt;
    return std::string(target);
}

// The `{}` returned below is RangeAsked's default, WHOLE: that is how a header is ignored.
RangeAsked parse_range(std::string_view header, uint64_t size) {
    header = text::trim_blanks(header);
    constexpr std::string_view UNIT = "bytes=";
    // The size test comes first because std::equal reads six characters of `header`. Only the
    // header's side is lowered, so UNIT must stay in lower case.
    if (header.size() < UNIT.size() ||
        !std::equal(UNIT.begin(), UNIT.end(), header.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return {};
    std::string_view asked = text::trim_blanks(header.substr(UNIT.size()));
    if (asked.find(',') != std::string_view::npos) return {};
    size_t dash = asked.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view first_text = text::trim_blanks(asked.substr(0, dash));
    std::string_view last_text = text::trim_blanks(asked.substr(dash + 1));
    if (first_text.empty()) {
        // The last SUFFIX bytes.
        std::optional<uint64_t> suffix = number(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {RangeAsked::UNSATISFIABLE};
        // A suffix longer than the file means all of it: 500 asked of 200 bytes gives {0, 200}, of
        // 1000 bytes {500, 500}.
        uint64_t length = std::min(*suffix, size);
        return {RangeAsked::SPAN, {size - length, length}};
    }
    std::optional<uint64_t> first = number(first_text);
    if (!first) return {};
    // For an empty file, `size - 1` would wrap round; the test of `first` against `size` below
    // then refuses any start.
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        std::optional<uint64_t> asked = number(last_text);
        // A backwards range is bad syntax and is judged before the size: "2000-1000" of a
        // 1000-byte file gets the whole file, not 416.
        if (!asked || *asked < *first) return {};
        last = std::min(*asked, last);
    }
    if (*first >= size) return {RangeAsked::UNSATISFIABLE};
    // Both ends are inclusive, hence the + 1: "900-2000" of 1000 bytes has its end cut to 999 and
    // gives {900, 100}. `first` is at most `last` here, so the length is at least 1.
    return {RangeAsked::SPAN, {*first, last - *first + 1}};
}

std::string media_type_of(std::string_view path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The same extensions as the table in playable_formats.cpp; one added only there would be
    // served as application/octet-stream.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES = {{
        {"wav", "audio/wav"},
        {"wave", "audio/wav"},
        {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"},
        {"aifc", "audio/aiff"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"mp3", "audio/mpeg"},
        {"wma", "audio/x-ms-wma"},
        {"caf", "audio/x-caf"},
    }};
    for (const auto& [e, type] : TYPES) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

MediaAnswer answer_row_media(std::string_view target, std::optional<std::string_view> range, Host& host,
                             const PluginInstalled& installed) {
    MediaAnswer answer;
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    std::optional<std::string> token = row_media_token(target);
    if (!token) return answer;
    std::optional<std::string> path = host.media_file(*token);
    if (!path) return answer;
    // The check goes by the row's own file; once `path` is the preview's, the size, type and
    // ranges below are the preview's too.
    if (!plays_natively(*path, installed)) path = host.media_preview(*token);
    if (!path) return answer;
    Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    // Asking the descriptor, not the path, ties the size to the file that will be sent even if the
    // path is replaced meanwhile. A directory can also be opened for reading, so S_ISREG turns it
    // away.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    answer.size = size;
    answer.content_type = media_type_of(*path);
    RangeAsked asked = range ? parse_range(*range, size) : RangeAsked{};
    switch (asked.kind) {
        case RangeAsked::UNSATISFIABLE:
            answer.status = 416;
            answer.reason = "Range Not Satisfiable";
            answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            answer.headers.emplace_back("Content-Length", "0");
            return answer;
        case RangeAsked::SPAN:
            answer.status = 206;
            answer.reason = "Partial Content";
            answer.body = asked.span;
            // The header names the last byte, not the one after it: {900, 100} of 1000 becomes
            // "bytes 900-999/1000".
            answer.headers.emplace_back("Content-Range",
                                        "bytes " + std::to_string(asked.span.first) + "-" +
                                            std::to_string(asked.span.first + asked.span.length - 1) + "/" +
                                            std::to_string(size));
            break;
        case RangeAsked::WHOLE:
            answer.status = 200;
            answer.reason = "OK";
            answer.body = {0, size};
            break;
    }
    answer.headers.emplace_back("Content-Length", std::to_string(answer.body.length));
    // Handed over only here, so a 404 or 416 answer carries no open file.
    answer.file = std::move(fd);
    return answer;
}

}  // namespace velmora
