#include "text/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace velmora::text {
namespace {

// Length of the well-formed sequence at p (with its code point in cp), or minus the length of the
// maximal ill-formed subpart there (at least one byte), following Unicode's table of well-formed UTF-8.
int decode_one(const unsigned char* p, size_t n, char32_t& cp) {
    // The first byte is read without looking at n, so callers must have at least one byte left.
    // After a negative return cp may be unset or half built; it counts only when the length is
    // positive.
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII, and F5 to FF
    // because no code point up to U+10FFFF needs them. Like a continuation byte without a lead,
    // they end in -1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // The narrowed ranges reject overlong forms after E0 and F0, surrogates after ED, and
        // values above U+10FFFF after F4. ED A0 80 would be U+D800: A0 is above 9F, so the result
        // is -1.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        // A sequence cut off by the end of the input is ill-formed too: E2 82 with n = 2 gives -2.
        // With AC after it, cp goes 0x2, 0x82, 0x20AC and the length is 3.
        if (static_cast<size_t>(i) >= n) return -i;
        unsigned char b = p[i];
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return -i;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full lower-casing of well-formed text through ICU (root locale, as every caller wants).
void lower_valid(std::u32string_view run, std::string& out) {
    std::vector<UChar> src;
    src.reserve(run.size() + 4);
    for (char32_t c : run) {
        // ICU works on UTF-16, so a code point above U+FFFF becomes a surrogate pair: U+10400
        // leaves 0x400, which gives D801 and DC00.
        if (c >= 0x10000) {
            src.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
            src.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            src.push_back(static_cast<UChar>(c));
        }
    }
    // Lower-casing can lengthen the text (İ becomes i and U+0307), so the target must have more
    // room than the source.
    std::vector<UChar> dst(src.size() * 3 + 4);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                               static_cast<int32_t>(src.size()), "", &err);
    if (U_FAILURE(err)) {  // cannot happen with this much room; keep the text rather than lose it
        append_encoded(run, out);
        return;
    }
    std::u32string lowered;
    lowered.reserve(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i) {
        char32_t c = dst[i];
        // Joins a pair again: D801 DC28 gives 0x10000 + (1 << 10) + 0x28 = U+10428. The second
        // unit is consumed here by the ++i.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len) {
            c = 0x10000 + ((c - 0xD800) << 10) + (dst[++i] - 0xDC00);
        }
        lowered.push_back(c);
    }
    append_encoded(lowered, out);
}

}  // namespace

void decode_into(std::string_view utf8, std::u32string& out) {
    out.resize(utf8.size());  // never more code points than bytes
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size(), i = 0, o = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out[o++] = p[i++];
            continue;
        }
        char32_t cp;
        // For E2 82 41 the first call returns -2, but only E2 is taken, as U+DCE2. The next call
        // sees 82 alone, returns -1 and yields U+DC82; then 41 is plain ASCII.
        int len = decode_one(p + i, n - i, cp);
        if (len > 0) {
            out[o++] = cp;
            i += len;
        } else {
            // Every byte of an ill-formed subpart is a lone byte again once the first is taken.
            out[o++] = ESCAPE_BASE + p[i++];
        }
    }
    out.resize(o);
}

std::u32string decode(std::string_view utf8) {
    std::u32string out;
    decode_into(utf8, out);
    return out;
}

void append_encoded(std::u32string_view text, std::string& out) {
    size_t o = out.size();
    out.resize(o + text.size() * 4);
    for (char32_t c : text) {
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
        } else if (is_escaped_byte(c)) {
            out[o++] = static_cast<char>(c - ESCAPE_BASE);
        } else if (c < 0x800) {
            out[o++] = static_cast<char>(0xC0 | (c >> 6));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = static_cast<char>(0xE0 | (c >> 12));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xF0 | (c >> 18));
            out[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(o);
}

void encode_into(std::u32string_view text, std::string& out) {
    out.clear();
    append_encoded(text, out);
}

std::string encode(std::u32string_view text) {
    std::string out;
    encode_into(text, out);
    return out;
}

std::string first_characters(std::string_view utf8, size_t count) {
    // A character takes at most four bytes: no need to decode the rest of a long text.
    std::u32string t = decode(utf8.substr(0, count > utf8.size() / 4 ? utf8.size() : 4 * count));
    if (t.size() > count) t.resize(count);
    return encode(t);
}

std::optional<std::u32string> decode_strict(std::string_view utf8) {
    if (!is_valid_utf8(utf8)) return std::nullopt;
    return decode(utf8);
}

bool is_valid_utf8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        int len = decode_one(p + i, n - i, cp);
        if (len < 0) return false;
        i += len;
    }
    return true;
}

namespace {

// Copies the well-formed sequences of `bytes` and lets `ill_formed(out, at, subpart_length)` write what
// stands for the ill-formed ones; it returns how many bytes it has taken.
template <class IllFormed>
std::string rewrite_ill_formed(std::string_view bytes, IllFormed ill_formed) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        char32_t cp;
        int len = decode_one(p + i, n - i, cp);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            i += ill_formed(out, p + i, static_cast<size_t>(-len));
        }
    }
    return out;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    return rewrite_ill_formed(bytes, [](std::string& out, const unsigned char*, size_t subpart) {
        out.append("\xEF\xBF\xBD");
        return subpart;
    });
}

std::string with_escaped_bytes(std::string_view bytes) {
    return rewrite_ill_formed(bytes, [](std::string& out, const unsigned char* at, size_t) {
        static const char hex[] = "0123456789abcdef";
        out += "\\udc";
        out += hex[*at >> 4];
        out += hex[*at & 0xF];
        return size_t{1};
    });
}

bool is_word(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
    }
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// One code point in, one out, so positions in a text stay valid: İ gives a plain i here, where
// lower() gives two code points.
char32_t simple_lower(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string lower(std::string_view utf8) {
    // Pure ASCII needs neither decoding nor ICU, since its only case mapping is A to Z plus 32.
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    std::u32string text = decode(utf8);
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < text.size()) {
        if (is_escaped_byte(text[i])) {
            out.push_back(static_cast<char>(text[i++] - ESCAPE_BASE));
            continue;
        }
        size_t j = i;
        while (j < text.size() && !is_escaped_byte(text[j])) ++j;
        lower_valid(std::u32string_view(text).substr(i, j - i), out);
        i = j;
    }
    return out;
}

}  // namespace velmora::text
