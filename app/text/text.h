// Unicode text as the naming rules and the engine's output need it.
//
// Text crosses module boundaries as UTF-8 in std::string. Linux file names may be any bytes, so decoding
// never fails and never loses a byte: a byte that is not part of well-formed UTF-8 becomes the stand-in
// U+DC80 + (byte - 0x80). Lone surrogates never come out of well-formed UTF-8, so a stand-in cannot be
// confused with real text, and encode() writes each one back as its original byte. A stand-in is neither
// white space nor a word character, and has no case.
//
// Every function here is pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// Lossless decoding (see above) into code points.
std::u32string decode(std::string_view utf8);
void decode_into(std::string_view utf8, std::u32string& out);

// Inverse of decode(): stand-ins become their bytes again, everything else UTF-8.
std::string encode(std::u32string_view text);
void encode_into(std::u32string_view text, std::string& out);  // replaces what `out` held
void append_encoded(std::u32string_view text, std::string& out);

// The first `count` characters (code points) of the text, all of it when shorter.
std::string first_characters(std::string_view utf8, size_t count);

// Strict decoding: nullopt unless the whole input is well-formed UTF-8.
std::optional<std::u32string> decode_strict(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);

// Lossy repair to well-formed UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The text with each undecodable byte written as the escape \udcXX (how JSON and the log show such bytes).
std::string with_escaped_bytes(std::string_view bytes);

// The stand-in of an undecodable byte, and the way back.
inline constexpr char32_t ESCAPE_BASE = 0xDC00;
inline bool is_escaped_byte(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

// The 29 white-space characters of the naming rules (not isspace, not ICU's notion).
constexpr bool is_ws(char32_t c) {
    if (c <= 0x20) return c >= 0x1C || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// The text without the white space (is_ws) at either end.
constexpr std::u32string_view trim_ws(std::u32string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// `s` without the spaces and tabs at either end (the blanks of header fields and filter patterns).
constexpr std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The line breaks of the engine's texts: LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029 (a CR
// directly followed by LF is one break, which the callers take care of).
constexpr bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Hyphen-minus, en dash, em dash.
constexpr bool is_dash(char32_t c) {
    return c == U'-' || c == 0x2013 || c == 0x2014;
}
constexpr bool is_long_dash(char32_t c) {
    return c == 0x2013 || c == 0x2014;
}
// Revision digits are ASCII only.
constexpr bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Letters and numbers of every script (general categories L* and Nd, Nl, No) and "_".
bool is_word(char32_t c);

// Simple (one-to-one) Unicode lower-case mapping.
char32_t simple_lower(char32_t c);

// The case rule: c matches the small letter `letter` when its simple lower-case mapping is that letter;
// in addition the dotless i matches i and the long s matches s.
//
// Names are scanned at every position, so the common cases avoid the Unicode tables: the only characters
// outside ASCII whose simple lower-case mapping is an ASCII letter are İ (i) and the Kelvin sign (k), and
// the small Cyrillic letters а to я are the mapping of their capitals alone. A test checks both facts
// against the whole of Unicode.
inline bool matches_letter(char32_t c, char32_t letter) {
    if (c == letter) return true;
    if (c < 0x80) return c >= U'A' && c <= U'Z' && c + 32 == letter;
    if (letter < 0x80) {
        return ((c == 0x130 || c == 0x131) && letter == U'i') || (c == 0x17F && letter == U's') ||
               (c == 0x212A && letter == U'k');
    }
    if (letter >= 0x430 && letter <= 0x44F) return c == letter - 0x20;
    return simple_lower(c) == letter;
}

// True when `word` (small letters) stands in `text` at `pos` by the case rule.
inline bool word_at(std::u32string_view text, size_t pos, std::u32string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (!matches_letter(text[pos + i], word[i])) return false;
    }
    return true;
}

// Full Unicode lower-casing of a whole text (İ becomes i + U+0307, a final Σ becomes ς); undecodable bytes
// are kept as they are.
std::string lower(std::string_view utf8);

}  // namespace velmora::text
