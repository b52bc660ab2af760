#include "naming/name_reading.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "naming/name_words.h"
#include "text/text.h"

// The page keeps a copy of the suggestions (ui/src/naming/suggestions.ts): a change here is a change there,
// and tests/data/suggestion_cases.json holds both to the same results.
namespace velmora::naming::suggesting {
namespace {

using U32 = std::u32string;
using U32V = std::u32string_view;

bool is_opener(char c) {
    return c == '(' || c == '[';
}
bool is_closer(char c) {
    return c == ')' || c == ']';
}

// A word of the name (white space apart), with the brackets around it held apart.
struct Token {
    std::string text, open, close, core;
    U32 core32;
    bool removed = false;
    bool revision = false;  // part of a numbered revision the rules took
    std::string replaced;   // when set, stands in the rewritten name for the token's core
};

std::vector<Token> tokens_of(std::string_view stem) {
    std::string s(stem);
    std::replace(s.begin(), s.end(), '_', ' ');
    U32 u = text::decode(s);
    std::vector<Token> out;
    size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && text::is_ws(u[i])) ++i;
        size_t b = i;
        while (i < u.size() && !text::is_ws(u[i])) ++i;
        if (b == i) break;
        Token t;
        t.text = text::encode(U32V(u).substr(b, i - b));
        size_t cb = 0, ce = t.text.size();
        while (cb < ce && is_opener(t.text[cb])) ++cb;
        while (ce > cb && (is_closer(t.text[ce - 1]) || t.text[ce - 1] == ',')) --ce;
        t.open = t.text.substr(0, cb);
        for (size_t k = ce; k < t.text.size(); ++k) {
            if (is_closer(t.text[k])) t.close.push_back(t.text[k]);
        }
        t.core = t.text.substr(cb, ce - cb);
        t.core32 = text::decode(t.core);
        out.push_back(std::move(t));
    }
    return out;
}

// The kind whose word the whole token is, or -1.
int kind_of_word(U32V core) {
    for (size_t k = 0; k < KINDS.size(); ++k) {
        for (U32V w : KINDS[k].words) {
            if (core.size() == w.size() && text::word_at(core, 0, w)) return static_cast<int>(k);
        }
    }
    return -1;
}

// The words joined again, brackets kept with their neighbours: "(Club" + ")" is "(Club)".
std::string join_tokens(const std::vector<Token>& tokens) {
    std::vector<std::string> pieces;
    for (const Token& t : tokens) {
        if (!t.removed) {
            pieces.push_back(t.replaced.empty() ? t.text : t.open + t.replaced + t.close);
        } else {
            if (!t.open.empty()) pieces.push_back(t.open);
            if (!t.close.empty()) pieces.push_back(t.close);
        }
    }
    auto only = [](const std::string& p, bool (*f)(char)) { return std::all_of(p.begin(), p.end(), f); };
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        bool glue = i == 0 || only(pieces[i], is_closer) || only(pieces[i - 1], is_opener);
        if (!glue) out.push_back(' ');
        out += pieces[i];
    }
    return out;
}

// What the passes over one name's words learn, besides the tokens they mark.
struct Scan {
    std::vector<Token> tokens;
    bool underscored = false;
    bool code = false;      // the name's title looks like a code
    std::string date_text;  // the first date the name holds, the title when nothing else is left
    std::array<bool, 3> numbered{}, needs{};  // per kind: a number the rules took; a number wanted
    std::vector<std::string> notes;           // the technical notes set apart, in the name's order
};

// Where the number `digits` of a revision of kind `k` stands when token i holds its word: the token that
// holds the number, and what follows the digits in it (lower case).
std::optional<std::pair<size_t, std::string>> revision_number(const std::vector<Token>& tokens, size_t i,
                                                              size_t k, const std::string& digits) {
    size_t number_token = i;  // as a word before it left it
    for (U32V w : KINDS[k].words) {
        if (!text::word_at(tokens[i].core32, 0, w)) continue;
        U32V rest = U32V(tokens[i].core32).substr(w.size());
        std::string num;
        if (rest.empty()) {
            if (i + 1 >= tokens.size()) continue;
            number_token = i + 1;
            num = tokens[i + 1].core;
        } else {
            while (!rest.empty() && (rest[0] == U'.' || text::is_dash(rest[0]))) rest.remove_prefix(1);
            num = text::encode(rest);
        }
        if (!num.empty() && (num[0] == 'v' || num[0] == 'V')) num.erase(0, 1);
        if (!num.starts_with(digits) ||
            (num.size() > digits.size() && num[digits.size()] >= '0' && num[digits.size()] <= '9'))
            continue;
        return std::pair(number_token, lower_ascii(num.substr(digits.size())));
    }
    return std::nullopt;
}

// The revision of kind `k` whose number is `digits`, at tokens i to number_token: kept, or set apart when
// its number is a date, a year or a format.
void weigh_number(Scan& scan, Reading& r, const SuggestOptions& options, size_t k, size_t i,
                  size_t number_token, const std::string& digits, const std::string& after) {
    std::vector<Token>& tokens = scan.tokens;
    for (size_t j = i; j <= number_token; ++j) tokens[j].revision = true;
    const std::string whole = digits + after;
    const bool continues =
        after.size() >= 2 && (after[0] == '-' || after[0] == '.') && after[1] >= '0' && after[1] <= '9';
    std::string what;
    if (continues && is_date(whole))
        what = "a date";
    else if (continues && is_format(whole))
        what = "a format";
    else if (after.empty() && is_year(digits))
        what = "a year";
    if (what.empty()) return;
    scan.code = true;
    scan.numbered[k] = false;
    scan.needs[k] = true;
    r.bogus[k] = quoted(whole) + " is " + what + ", not a " + std::string(KINDS[k].label) + " number";
    const bool keep = options.keep_dates && what != "a format";
    if (what != "a format" && scan.date_text.empty()) scan.date_text = whole;
    for (size_t j = i; j <= number_token; ++j) tokens[j].removed = true;
    if (keep) {
        tokens[number_token].removed = false;
        tokens[number_token].replaced = whole;
    }
}

// The revisions the rules took: where each stands, and whether its number was a date or a format.
void mark_revisions(Scan& scan, Reading& r, const SuggestionRow& row, const SuggestOptions& options) {
    for (const std::string& label : row.parts.tags) {
        int kind = -1;
        for (size_t i = 0; i < KINDS.size(); ++i) {
            if (label.starts_with(KINDS[i].label) &&
                all_digits(std::string_view(label).substr(KINDS[i].label.size())))
                kind = static_cast<int>(i);
        }
        if (kind < 0) continue;
        const size_t k = static_cast<size_t>(kind);
        scan.numbered[k] = true;
        const std::string digits = label.substr(KINDS[k].label.size());
        for (size_t i = 0; i < scan.tokens.size(); ++i) {
            auto number = revision_number(scan.tokens, i, k, digits);
            if (!number) continue;
            weigh_number(scan, r, options, k, i, number->first, digits, number->second);
            break;
        }
    }
}

// Revision words with no number.
void mark_unnumbered(Scan& scan, Reading& r) {
    std::vector<Token>& tokens = scan.tokens;
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        if (t.removed || t.revision) continue;
        int k = kind_of_word(t.core32);
        if (k < 0 || scan.numbered[k] || scan.needs[k]) continue;
        Token* prev = i > 0 && !tokens[i - 1].removed ? &tokens[i - 1] : nullptr;
        if (prev && in_list(lower_ascii(prev->core), MIX_STYLE_WORDS)) continue;
        t.removed = true;
        scan.needs[k] = true;
        r.unnumbered[k] = t.core;
        if (prev && !prev->revision && lower_ascii(prev->core) == "final") {
            prev->removed = true;
            r.unnumbered[k] = prev->core + " " + t.core;
        }
    }
}

// Technical notes: numbers anywhere, words at the end (or anywhere in an underscored name); and a track
// number before the title ("01 Paper Moon"): the name is a listing's, not the song's.
void mark_notes(Scan& scan, const SuggestOptions& options) {
    std::vector<Token>& tokens = scan.tokens;
    bool trailing = true;
    for (size_t i = tokens.size(); i-- > 0;) {
        Token& t = tokens[i];
        if (t.removed || t.revision) continue;
        const std::string lc = lower_ascii(t.core);
        if (is_note(lc)) {
            scan.code = true;
            if (is_date(lc)) {
                if (scan.date_text.empty()) scan.date_text = t.core;
                if (options.keep_dates) continue;
            }
            t.removed = true;
            scan.notes.insert(scan.notes.begin(), t.core);
        } else if (in_list(lc, TECH_WORDS) && (scan.underscored || trailing)) {
            scan.code = true;
            t.removed = true;
            scan.notes.insert(scan.notes.begin(), t.core);
        } else if (kind_of_word(t.core32) < 0) {
            trailing = false;
            if (is_run_together(t.core)) scan.code = true;
        }
    }
    if (tokens.size() > 1 && tokens[0].open.empty() && all_digits(tokens[0].core) &&
        tokens[0].core.size() <= 2)
        scan.code = true;
}

// The title, artist and labels of the name without what the passes set apart, weighed against the tags.
void conclude(Reading& r, const Scan& scan, const SuggestionRow& row) {
    bool removed_any = false;
    for (const Token& t : scan.tokens) removed_any |= t.removed || !t.replaced.empty();
    ParsedName p = removed_any ? parse(join_tokens(scan.tokens) + ".wav") : parse(row.name);
    r.labels = p.tags;
    r.title = p.title;
    r.artist = p.artist;

    if (r.title.empty() && !r.artist.empty() && (removed_any || !p.tags.empty())) {
        r.noted.push_back(
            {{"nameArtistIsTitle", quoted(r.artist) + " is the title: only notes follow the dash"},
             TITLE | ARTIST});
        r.title = std::move(r.artist);
        r.artist.clear();
    }
    const std::string tag_title = _tag(row.tags, {"title"});
    if (!tag_title.empty()) {
        const bool same = key_of(tag_title) == key_of(r.title);
        if (r.title.empty() || (same && tag_title != r.title) ||
            (!same && scan.code && !looks_like_code(tag_title))) {
            r.title = tag_title;
            r.noted.push_back({{"titleTag", "the title tag"}, TITLE});
        }
        r.title_from_tag = same || r.title == tag_title;
    }
    if (r.title.empty()) r.title = scan.date_text;
    if (r.title.empty()) return;  // nothing left to call the song
    const std::vector<std::string>& notes = scan.notes;
    if (!notes.empty() && !r.title_from_tag) {
        std::string list;
        for (const std::string& n : notes) list += (list.empty() ? "" : ", ") + quoted(n);
        r.noted.push_back(
            {{"technical",
              list + (notes.size() == 1 ? ": a technical note" : ": technical notes") + ", not the title"},
             TITLE});
    }

    r.tag_artist = _tag(row.tags, {"artist", "album_artist"});
    r.usable = true;
}

}  // namespace

Reading read_name(const SuggestionRow& row, const SuggestOptions& options) {
    Reading r;
    auto [stem, ext] = split_ext(row.name);
    Scan scan;
    scan.tokens = tokens_of(stem);
    scan.underscored = stem.find('_') != std::string::npos;
    scan.code = scan.underscored;
    mark_revisions(scan, r, row, options);
    mark_unnumbered(scan, r);
    mark_notes(scan, options);
    conclude(r, scan, row);
    return r;
}

}  // namespace velmora::naming::suggesting
