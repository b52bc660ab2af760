/*
 * Judges words and titles by their form alone: whether one is a date, a sample format, a version
 * or a code rather than a song's name. Small checks each strip a known ending or split at a
 * separator and leave the rest to all_digits(); is_note() joins them, and looks_like_code() runs
 * it over a title's words. Nothing is shared or stored. The checks that look for letters expect
 * lower_ascii() text, while key_of() and the capital-letter tests decode to whole characters.
 */
#include "naming/name_words.h"

#include <algorithm>

#include "naming/suggestions.h"
#include "text/text.h"

// The page keeps a copy of the suggestions (ui/src/naming/suggestions.ts): a change here is a change there,
// and tests/data/suggestion_cases.json holds both to the same results.
namespace velmora::naming::suggesting {
namespace {

using U32 = std::u32string;

// Digits, signs and letters without case have no other lower form, so they are not upper.
bool is_upper(char32_t c) {
    return text::simple_lower(c) != c;
}
// Letters of a script without case count as small here.
bool is_small_letter(char32_t c) {
    return c != U'_' && text::is_word(c) && !text::is_ascii_digit(c) && !is_upper(c);
}

// Changes `s` only when it returns true, so callers can try one ending after another.
bool strip_suffix(std::string_view& s, std::string_view suffix) {
    if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
    s.remove_suffix(suffix.size());
    return true;
}

// The checks below take ASCII small letters (lower_ascii).
bool is_bit_depth(std::string_view s) {  // 16bit, 24-bit, 32bits
    if (!strip_suffix(s, "bits") && !strip_suffix(s, "bit")) return false;
    // The hyphen is optional, so the result is ignored: "24-bit" goes to "24-", then "24". A bare
    // "bit" leaves nothing, which all_digits() refuses.
    strip_suffix(s, "-");
    return all_digits(s) && s.size() <= 2;
}

bool is_rate(std::string_view s) {  // 44k, 44.1k, 48kHz, 96000
    // Without a unit only these exact rates count, so other plain numbers stay part of the name.
    for (std::string_view hz : {"44100", "48000", "88200", "96000", "176400", "192000"}) {
        if (s == hz) return true;
    }
    if (!strip_suffix(s, "khz") && !strip_suffix(s, "k")) return false;
    size_t dot = s.find('.');
    // With no dot, substr() up to npos takes it all. "44.1khz" gives "44" and "1"; "2k" and
    // "1080k" fail on length, "44.15k" on its second decimal.
    std::string_view whole = s.substr(0, dot);
    if (!all_digits(whole) || whole.size() < 2 || whole.size() > 3) return false;
    return dot == std::string_view::npos || (all_digits(s.substr(dot + 1)) && s.size() - dot - 1 == 1);
}

bool is_version(std::string_view s) {  // v2, v1.3
    if (s.size() < 2 || s[0] != 'v') return false;
    s.remove_prefix(1);
    size_t dot = s.find('.');
    // "v1.3" passes. "v1.2.3" fails because "2.3" is not all digits, and "v1." because its last
    // part is empty.
    return all_digits(s.substr(0, dot)) && (dot == std::string_view::npos || all_digits(s.substr(dot + 1)));
}

}  // namespace

// Equal keys mean the same spelling apart from case, spaces and punctuation: "Paper Moon" and
// "paper_moon" both give "papermoon".
std::string key_of(std::string_view s) {
    U32 k;
    for (char32_t c : text::decode(s)) {
        if (c != U'_' && text::is_word(c)) k.push_back(text::simple_lower(c));
    }
    return text::encode(k);
}

bool has_upper(std::string_view s) {
    for (char32_t c : text::decode(s)) {
        if (is_upper(c)) return true;
    }
    return false;
}

size_t spaces_in(std::string_view s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), ' '));
}

bool is_run_together(std::string_view s) {
    U32 u = text::decode(s);
    // Adding to i, not subtracting from size(), keeps empty text from wrapping round. "PaperMoon"
    // matches at "rM"; "paper1Moon" doesn't, as a digit parts the letters.
    for (size_t i = 0; i + 1 < u.size(); ++i) {
        if (is_small_letter(u[i]) && is_upper(u[i + 1])) return true;
    }
    return false;
}

// Bytes of non-ASCII characters stay as they are, and so does the length.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Empty text is refused, and callers rely on that to reject missing parts.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool in_list(std::string_view lc, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), lc) != list.end();
}

std::string quoted(std::string_view s) {
    return "\u201c" + std::string(s) + "\u201d";
}

bool is_format(std::string_view s) {
    // Split at the first dash: "24-44.1" passes, while "24-48-2" fails because its rate reads
    // "48-2".
    size_t dash = s.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view depth = s.substr(0, dash), rate = s.substr(dash + 1);
    bool depth_ok = depth == "16" || depth == "24" || depth == "32";
    bool rate_ok = false;
    for (std::string_view r : {"44", "44.1", "48", "88", "88.2", "96", "176", "192"}) rate_ok |= rate == r;
    return depth_ok && rate_ok;
}

bool is_date(std::string_view s) {
    if (s.size() == 8 && all_digits(s)) return s.starts_with("19") || s.starts_with("20");
    // Each separator is tried alone and must occur exactly twice, so "2024-05-01" and "01.05.24"
    // pass but "2024-05.01" doesn't.
    for (char sep : {'-', '.'}) {
        size_t a = s.find(sep);
        if (a == std::string_view::npos) continue;
        size_t b = s.find(sep, a + 1);
        if (b == std::string_view::npos || s.find(sep, b + 1) != std::string_view::npos) continue;
        std::string_view x = s.substr(0, a), y = s.substr(a + 1, b - a - 1), z = s.substr(b + 1);
        if (!all_digits(x) || !all_digits(y) || !all_digits(z) || y.size() != 2) continue;
        if ((x.size() == 4 && z.size() == 2) || (x.size() == 2 && (z.size() == 2 || z.size() == 4)))
            return true;
    }
    return false;
}

bool is_year(std::string_view s) {
    if (s.size() != 4 || !all_digits(s)) return false;
    // Four digits at most reach stoi, so it can neither throw nor overflow.
    int y = std::stoi(std::string(s));
    return y >= FIRST_YEAR && y <= LAST_YEAR;
}

bool is_note(std::string_view lc) {
    return is_bit_depth(lc) || is_rate(lc) || is_format(lc) || is_version(lc) || is_date(lc);
}

bool looks_like_code(std::string_view title) {
    if (title.find('_') != std::string_view::npos || is_run_together(title)) return true;
    size_t b = 0;
    while (b < title.size()) {
        size_t e = title.find(' ', b);
        if (e == std::string_view::npos) e = title.size();
        // One such word is enough: "Paper Moon 24bit" is a code. Two spaces in a row give an empty
        // word, which no check accepts.
        if (is_note(lower_ascii(title.substr(b, e - b)))) return true;
        b = e + 1;
    }
    return false;
}

}  // namespace velmora::naming::suggesting
