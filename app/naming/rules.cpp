#include "naming/rules.h"

#include "naming/audio_ext.h"
#include "text/text.h"

#include <algorithm>
#include <optional>

namespace velmora::naming {
namespace {

using text::is_dash;
using text::is_long_dash;
using text::is_ws;
using text::word_at;
using U32 = std::u32string;
using U32V = std::u32string_view;
constexpr size_t NPOS = U32V::npos;

bool is_opener(char32_t c) {
    return c == U'(' || c == U'[';
}
bool is_closer(char32_t c) {
    return c == U')' || c == U']';
}

// Characters that may stand between a revision word and its number (and inside an empty bracket pair,
// together with ",").
bool is_revision_gap(char32_t c) {
    return is_ws(c) || c == U'.' || is_dash(c);
}

bool before_revision_ok(char32_t c) {
    return is_ws(c) || is_opener(c) || is_closer(c) || c == U',' || c == U'.' || is_dash(c);
}
bool after_revision_ok(char32_t c) {
    return is_ws(c) || is_closer(c) || c == U',' || c == U'.' || is_dash(c);
}

bool is_unsafe(char32_t c) {
    switch (c) {
        case U'\\':
        case U'/':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return c < 0x20;
    }
}

bool is_trimmed_by_clean(char32_t c) {
    return is_ws(c) || is_dash(c) || c == U',' || c == U'_';
}

bool is_bare_audio_ext(U32V tail) {
    for (std::string_view ext : AUDIO_EXT) {
        if (tail.size() != ext.size()) continue;
        bool same = true;
        for (size_t i = 0; i < ext.size() && same; ++i) same = text::matches_letter(tail[i], ext[i]);
        if (same) return true;
    }
    return false;
}

// Position of the dot that starts the extension, or NPOS when the name has none.
size_t ext_dot(U32V name) {
    size_t dot = name.rfind(U'.');
    if (dot == NPOS) return NPOS;
    bool bare = dot == 0 && is_bare_audio_ext(name.substr(1));
    if ((dot != 0 || bare) && name.size() - dot - 1 <= 5) return dot;
    return NPOS;
}

// White space runs become one space, both ends trimmed. In place.
void collapse_ws(U32& s) {
    size_t i = 0, o = 0, n = s.size();
    while (i < n && is_ws(s[i])) ++i;
    while (i < n) {
        if (is_ws(s[i])) {
            while (i < n && is_ws(s[i])) ++i;
            if (i < n) s[o++] = U' ';
        } else {
            s[o++] = s[i++];
        }
    }
    s.resize(o);
}

void clean_in_place(U32& s) {
    size_t o = 0;
    bool in_ws = false;
    for (char32_t c : s) {
        if (is_unsafe(c)) c = U'-';
        if (is_ws(c)) {
            if (!in_ws) s[o++] = U' ';
            in_ws = true;
        } else {
            s[o++] = c;
            in_ws = false;
        }
    }
    size_t b = 0, e = o;
    while (b < e && is_trimmed_by_clean(s[b])) ++b;
    while (e > b && is_trimmed_by_clean(s[e - 1])) --e;
    s.resize(e);
    s.erase(0, b);
}

void glue_in_place(U32& s) {
    size_t i = 0, o = 0, n = s.size();
    while (i < n) {
        if (!is_ws(s[i])) {
            s[o++] = s[i++];
            continue;
        }
        size_t j = i;
        while (j < n && is_ws(s[j])) ++j;
        bool between = i > 0 && is_closer(s[i - 1]) && j < n && is_opener(s[j]);
        if (!between) {
            while (i < j) s[o++] = s[i++];
        }
        i = j;
    }
    s.resize(o);
}

// After a kind's word at q: revision gap, an optional v, and at least one digit. Returns the position
// after the last digit, and where the digits begin, or nullopt.
struct Number {
    size_t begin, end;
};
std::optional<Number> number_after(U32V s, size_t q) {
    size_t n = s.size();
    while (q < n && is_revision_gap(s[q])) ++q;
    if (q < n && (s[q] == U'v' || s[q] == U'V')) ++q;
    size_t d = q;
    while (q < n && text::is_ascii_digit(s[q])) ++q;
    if (q == d) return std::nullopt;
    return Number{d, q};
}

// "remix" directly followed by a revision word, a gap, an optional v and one digit gets parentheses:
// "Song remixmaster3" -> "Song (remix) master3". One left-to-right pass over the original text.
void glue_remix(U32& text) {
    U32V s(text);
    size_t n = s.size();
    auto rewrites_at = [&](size_t p) {
        // Only r and R map to r (see matches_letter), so most places are ruled out by one comparison.
        if ((s[p] | 0x20) != U'r' || !word_at(s, p, U"remix") || (p > 0 && text::is_word(s[p - 1])))
            return false;
        for (const RevisionKind& kind : KINDS) {
            for (U32V word : kind.words) {
                if (word_at(s, p + 5, word) && number_after(s, p + 5 + word.size())) return true;
            }
        }
        return false;
    };
    size_t first = 0;
    while (first < n && !rewrites_at(first)) ++first;
    if (first == n) return;
    U32 out(s.substr(0, first));
    size_t p = first;
    while (p < n) {
        if (rewrites_at(p)) {
            out.push_back(U'(');
            out.append(s.substr(p, 5));
            out.append(U") ");
            p += 5;
        } else {
            out.push_back(s[p++]);
        }
    }
    text = std::move(out);
}

struct Revision {
    size_t begin, end;  // the span from the word to the last digit
    Number number;
};

std::optional<Revision> find_revision(U32V s, const RevisionKind& kind) {
    size_t n = s.size();
    for (size_t p = 0; p < n; ++p) {
        if (p > 0 && !before_revision_ok(s[p - 1])) continue;
        for (U32V word : kind.words) {
            if (!text::matches_letter(s[p], word[0]) || !word_at(s, p, word)) continue;
            auto num = number_after(s, p + word.size());
            if (num && (num->end == n || after_revision_ok(s[num->end]))) return Revision{p, num->end, *num};
        }
    }
    return std::nullopt;
}

// An opening bracket, a run of white space, dashes, "." and ",", a closing bracket: one space. One pass.
void drop_empty_brackets(U32& s) {
    size_t i = 0, o = 0, n = s.size();
    while (i < n) {
        if (is_opener(s[i])) {
            size_t j = i + 1;
            while (j < n && (is_revision_gap(s[j]) || s[j] == U',')) ++j;
            if (j < n && is_closer(s[j])) {
                s[o++] = U' ';
                i = j + 1;
                continue;
            }
        }
        s[o++] = s[i++];
    }
    s.resize(o);
}

size_t skip_ws(U32V s, size_t i) {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
}

// End of a separator ("ws+ dash ws+" or "ws* long-dash ws*") that starts at k, or NPOS.
size_t separator_end(U32V s, size_t k) {
    size_t n = s.size(), i = skip_ws(s, k);
    if (i > k && i < n && is_dash(s[i])) {
        size_t m = skip_ws(s, i + 1);
        if (m > i + 1) return m;
    }
    if (i < n && is_long_dash(s[i])) return skip_ws(s, i + 1);
    return NPOS;
}

// True when a separator that reaches the end of s starts at k ("ws+ dash" or "ws* long-dash", then ws*).
bool end_separator_at(U32V s, size_t k) {
    size_t n = s.size(), i = skip_ws(s, k);
    if (i >= n || !((i > k && is_dash(s[i])) || is_long_dash(s[i]))) return false;
    return skip_ws(s, i + 1) == n;
}

std::pair<U32V, U32V> split_artist_title(U32V s) {
    size_t n = s.size();
    for (size_t k = 0; k < n; ++k) {
        size_t m = separator_end(s, k);
        if (m != NPOS && m < n) return {s.substr(0, k), s.substr(m)};
    }
    for (size_t k = 1; k < n; ++k) {
        if (end_separator_at(s, k)) return {s.substr(0, k), U32V()};
    }
    if (n >= 2 && s[0] == U'-' && is_ws(s[1])) {
        size_t i = skip_ws(s, 1);
        if (i < n) return {U32V(), s.substr(i)};
    }
    return {U32V(), s};
}

bool is_blank(std::string_view value) {
    for (char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            for (char32_t cp : text::decode(value)) {
                if (!is_ws(cp)) return false;
            }
            return true;
        }
        if (!is_ws(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// text::lower(name) == key, without building the lower-case text for ASCII names.
bool lower_equals(std::string_view name, std::string_view key) {
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return text::lower(name) == key;
    if (name.size() != key.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != key[i]) return false;
    }
    return true;
}

U32 cleaned(U32V v) {
    U32 s(v);
    clean_in_place(s);
    return s;
}

}  // namespace

std::pair<std::string, std::string> split_ext(std::string_view name) {
    U32 n = text::decode(name);
    size_t dot = ext_dot(n);
    if (dot == NPOS) return {std::string(name), std::string()};
    U32V v(n);
    return {text::encode(v.substr(0, dot)), text::lower(text::encode(v.substr(dot + 1)))};
}

std::string clean(std::string_view s) {
    U32 t = text::decode(s);
    clean_in_place(t);
    return text::encode(t);
}

std::string glue_brackets(std::string_view s) {
    U32 t = text::decode(s);
    glue_in_place(t);
    return text::encode(t);
}

ParsedName parse(std::string_view name) {
    ParsedName result;
    U32 s = text::decode(name);
    size_t dot = ext_dot(s);
    if (dot != NPOS) {
        result.ext = text::lower(text::encode(U32V(s).substr(dot + 1)));
        s.resize(dot);
    }

    for (char32_t& c : s) {
        if (c == U'_') c = U' ';
    }
    collapse_ws(s);
    glue_remix(s);

    std::optional<U32> numbers[KINDS.size()];
    for (size_t k = 0; k < KINDS.size(); ++k) {
        if (auto rev = find_revision(s, KINDS[k])) {
            numbers[k] = s.substr(rev->number.begin, rev->number.end - rev->number.begin);
            s.replace(rev->begin, rev->end - rev->begin, 1, U' ');
        }
    }
    drop_empty_brackets(s);
    collapse_ws(s);

    auto [artist, title] = split_artist_title(s);
    result.artist = text::encode(cleaned(artist));
    U32 t = cleaned(title);
    glue_in_place(t);
    result.title = text::encode(t);
    for (size_t k = 0; k < KINDS.size(); ++k) {
        if (numbers[k]) result.tags.push_back(std::string(KINDS[k].label) + text::encode(*numbers[k]));
    }
    return result;
}

std::string _tag(const Tags& tags, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        // The later of two names that lower-case alike wins, so look from the back.
        for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
            if (!lower_equals(it->first, key)) continue;
            if (!is_blank(it->second)) return clean(it->second);
            break;
        }
    }
    return {};
}

NameParts resolve(std::string_view file, const Tags& file_tags) {
    ParsedName p = parse(file);
    NameParts parts;
    parts.ext = std::move(p.ext);
    parts.artist = !p.artist.empty() ? std::move(p.artist) : _tag(file_tags, {"artist", "album_artist"});
    std::string title = !p.title.empty() ? std::move(p.title) : _tag(file_tags, {"title"});
    parts.artist_missing = parts.artist.empty();
    parts.title_missing = title.empty();
    parts.title = parts.title_missing ? std::string(UNTITLED_TRACK) : std::move(title);
    parts.tags = std::move(p.tags);
    return parts;
}

std::string format_name(const NameParts& parts) {
    std::string out;
    if (!parts.artist_missing) {
        out += parts.artist;
        out += "\u2014";
    }
    out += parts.title;
    if (!parts.tags.empty()) {
        char last = parts.title.empty() ? '\0' : parts.title.back();
        if (last != ')' && last != ']') out += ' ';
        out += '(';
        for (size_t i = 0; i < parts.tags.size(); ++i) {
            if (i) out += "\u2014";
            out += parts.tags[i];
        }
        out += ')';
    }
    return out;
}

std::string title_with_revision(const NameParts& parts) {
    NameParts title_only = parts;
    title_only.artist.clear();
    title_only.artist_missing = true;
    return format_name(title_only);
}

}  // namespace velmora::naming
