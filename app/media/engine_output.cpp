// The engine's progress records and error output, read.
#include "media/engine_output.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "text/text.h"

namespace velmora::media {
namespace {

// Error lines kept for the failure message: the last few that are not blank.
constexpr size_t KEPT_ERROR_LINES = 4;

// True when the line holds anything but white space (is_ws), after decoding as the message does.
bool has_text(std::string_view line) {
    bool high = false;
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            high = true;
        } else if (!text::is_ws(b)) {
            return true;
        }
    }
    if (!high) return false;
    return !text::trim_ws(text::decode(text::to_valid_utf8(line))).empty();
}

struct Explanation {
    std::string_view sign;  // a part of the engine's line
    std::string_view says;  // what it means, in plain words
    bool source_only;       // plain only when the engine says it of the source ("SRC: ...")
};

// Engine lines whose meaning is plain. Permission and absence concern the output or a library too; only
// the source's own are explained.
constexpr Explanation EXPLANATIONS[] = {
    {"Invalid data found when processing input", "Not an audio file or damaged", false},
    {"Cannot determine format of input stream", "Not an audio file or damaged", false},
    {"matches no streams", "No audio in this file", false},
    {"does not contain any stream", "No audio in this file", false},
    {"Permission denied", "No permission to read this file", true},
    {"No such file or directory", "File not found", true},
};
// Lines the engine prints after another one, telling nothing of their own.
constexpr std::string_view FOLLOW_UPS[] = {
    "To ignore this, add a trailing '?' to the map.",
    "Error marking filters as finished",
    "Conversion failed!",
};

// The explanation of one engine line (trimmed); the detail drops the source path the engine puts first.
std::optional<std::string> explain_line(std::string_view line, std::string_view src) {
    const bool about_source = line.starts_with(std::string(src) + ": ");
    for (const Explanation& e : EXPLANATIONS) {
        if (line.find(e.sign) == std::string_view::npos || (e.source_only && !about_source)) continue;
        std::string_view detail = about_source ? line.substr(src.size() + 2) : line;
        return std::string(e.says) + " (ffmpeg: " + std::string(detail) + ")";
    }
    return std::nullopt;
}

}  // namespace

void ErrorTail::add(std::string line) {
    if (!has_text(line)) return;
    if (line.find(output_) != std::string::npos || line.starts_with("av_interleaved_write_frame()") ||
        line.find("Error submitting a packet to the muxer") != std::string::npos)
        output_failed_ = true;
    if (line.find("No space left on device") != std::string::npos ||
        line.find("Disk quota exceeded") != std::string::npos)
        no_space_ = true;
    if (lines_.size() == KEPT_ERROR_LINES) {
        lines_.erase(lines_.begin());
        earlier_ = true;
    }
    lines_.push_back(std::move(line));
}

std::vector<std::string> ErrorTail::lines() const {
    std::vector<std::string> out;
    if (earlier_) out.emplace_back(".");
    for (const std::string& l : lines_) out.push_back(text::to_valid_utf8(l));
    return out;
}

std::optional<double> out_time(std::string_view line) {
    if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms=")) return std::nullopt;
    std::u32string decoded = text::decode(line.substr(12));
    std::u32string_view v = text::trim_ws(decoded);
    bool negative = false;
    if (!v.empty() && (v[0] == U'+' || v[0] == U'-')) {
        negative = v[0] == U'-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    double value = 0;
    for (char32_t c : v) {
        if (!u_isdigit(static_cast<UChar32>(c))) return std::nullopt;
        value = value * 10 + u_charDigitValue(static_cast<UChar32>(c));
    }
    return (negative ? -value : value) / 1'000'000;
}

std::optional<long long> total_size(std::string_view line) {
    constexpr std::string_view KEY = "total_size=";
    if (!line.starts_with(KEY)) return std::nullopt;
    line.remove_prefix(KEY.size());
    long long n = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc() || end != line.data() + line.size() || n < 0) return std::nullopt;
    return n;
}

std::optional<int> percent_of(double t, std::optional<double> duration) {
    if (!duration || !std::isfinite(*duration) || *duration <= 0 || !(t >= 0)) return std::nullopt;
    double p = t / *duration * 100;
    return p >= 99 ? 99 : static_cast<int>(p);
}

std::string error_message(const std::vector<std::string>& error_lines, int status) {
    std::string joined;
    for (size_t i = 0; i < error_lines.size(); ++i) {
        if (i) joined += '\n';
        joined += error_lines[i];
    }
    std::u32string decoded = text::decode(joined);
    std::u32string_view all = text::trim_ws(decoded);
    if (all.empty()) return "ffmpeg failed (code " + std::to_string(status) + ")";
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (text::is_line_break(all[i])) start = i + 1;
    }
    return text::encode(all.substr(start));
}

std::string failure_message(const std::vector<std::string>& error_lines, int status, std::string_view src) {
    // The last line that is not blank, and the one before it when the last is a mere follow-up.
    std::vector<std::string> candidates;
    for (auto it = error_lines.rbegin(); it != error_lines.rend() && candidates.size() < 2; ++it) {
        std::string trimmed = text::encode(text::trim_ws(text::decode(*it)));
        if (trimmed.empty()) continue;
        candidates.push_back(trimmed);
        if (std::find(std::begin(FOLLOW_UPS), std::end(FOLLOW_UPS), trimmed) == std::end(FOLLOW_UPS)) break;
    }
    for (const std::string& line : candidates) {
        if (std::optional<std::string> explained = explain_line(line, src)) return *explained;
    }
    return error_message(error_lines, status);
}

}  // namespace velmora::media
