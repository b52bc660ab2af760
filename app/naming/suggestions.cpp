/*
 * Proposes a better artist, title and revision labels for the rows of a file listing, taking the
 * other rows as evidence. suggest() builds one Listing, whose run() works in passes: read() strips
 * the notes from a name and parses the rest again, place_artist() fills a missing artist,
 * respell() picks a better spelling, and finish() numbers the revisions and builds the result.
 * Between the passes run() fills the tables of counts that the next pass looks up, so their order
 * matters. A row yields nothing when its title stays empty, its revision number is ambiguous,
 * nothing changes, or a change has no reason to show.
 */
#include "naming/suggestions.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "text/text.h"

// The page keeps a copy of this module (ui/src/naming/suggestions.ts): a change here is a change there,
// and tests/data/suggestion_cases.json holds both to the same results.
namespace velmora::naming {
namespace {

using U32 = std::u32string;
using U32V = std::u32string_view;

// Letters and digits, lower-cased: two spellings of one name share it.
std::string key_of(std::string_view s) {
    U32 k;
    for (char32_t c : text::decode(s)) {
        // "Glass_Harbour" and "GlassHarbour" both become "glassharbour". Text without letters or
        // digits gives an empty key, which place_artist() has to rule out before it compares.
        if (c != U'_' && text::is_word(c)) k.push_back(text::simple_lower(c));
    }
    return text::encode(k);
}

bool is_upper(char32_t c) {
    // A letter counts as a capital when lower-casing changes it, so letters of scripts without
    // case do not.
    return text::simple_lower(c) != c;
}
bool is_small_letter(char32_t c) {
    // Letters without case land here too, because the test is only that the character is not a
    // capital.
    return c != U'_' && text::is_word(c) && !text::is_ascii_digit(c) && !is_upper(c);
}

bool has_upper(std::string_view s) {
    for (char32_t c : text::decode(s)) {
        if (is_upper(c)) return true;
    }
    return false;
}

size_t spaces_in(std::string_view s) {
    // Counting bytes is enough: in UTF-8 the byte of a space does not occur inside a longer
    // character.
    return static_cast<size_t>(std::count(s.begin(), s.end(), ' '));
}

// Words run together: a small letter directly followed by a capital ("GlassHarbour").
bool is_run_together(std::string_view s) {
    U32 u = text::decode(s);
    // Written as i + 1 < size rather than i < size - 1, which would wrap round for empty text.
    for (size_t i = 0; i + 1 < u.size(); ++i) {
        if (is_small_letter(u[i]) && is_upper(u[i + 1])) return true;
    }
    return false;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes from 0x80 up are left alone, so UTF-8 text stays intact and keeps its length.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool all_digits(std::string_view s) {
    // Empty text is refused, and the checks below lean on that: "v", "44." and "-bit" fail because
    // the part that should hold digits is empty.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
    // The text is shortened only when the answer is true, so a failed attempt can be followed by
    // another with a different suffix.
    if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
    s.remove_suffix(suffix.size());
    return true;
}

// The checks below take ASCII small letters (lower_ascii).
bool is_bit_depth(std::string_view s) {  // 16bit, 24-bit, 32bits
    if (!strip_suffix(s, "bits") && !strip_suffix(s, "bit")) return false;
    // The dash is optional, so the result is ignored: "24-bit" becomes "24-" and then "24", while
    // "16bit" has no dash to lose.
    strip_suffix(s, "-");
    return all_digits(s) && s.size() <= 2;
}

bool is_rate(std::string_view s) {  // 44k, 44.1k, 48kHz, 96000
    // Without a unit only these exact numbers pass, so that an ordinary number in a title is not
    // taken for a sample rate.
    for (std::string_view hz : {"44100", "48000", "88200", "96000", "176400", "192000"}) {
        if (s == hz) return true;
    }
    if (!strip_suffix(s, "khz") && !strip_suffix(s, "k")) return false;
    size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    // With no dot, whole is the entire text. Two or three digits let "44k" and "192k" through and
    // keep out "5k" and "1000k".
    if (!all_digits(whole) || whole.size() < 2 || whole.size() > 3) return false;
    // Exactly one digit may follow the dot: "44.1k" passes, "44.10k" does not.
    return dot == std::string_view::npos || (all_digits(s.substr(dot + 1)) && s.size() - dot - 1 == 1);
}

bool is_format(std::string_view s) {  // bit depth and rate: 24-96, 16-44.1
    size_t dash = s.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view depth = s.substr(0, dash), rate = s.substr(dash + 1);
    // The order is fixed, depth first: "24-96" is a format, "96-24" is not.
    bool depth_ok = depth == "16" || depth == "24" || depth == "32";
    bool rate_ok = false;
    for (std::string_view r : {"44", "44.1", "48", "88", "88.2", "96", "176", "192"}) rate_ok |= rate == r;
    return depth_ok && rate_ok;
}

bool is_version(std::string_view s) {  // v2, v1.3
    if (s.size() < 2 || s[0] != 'v') return false;
    s.remove_prefix(1);
    size_t dot = s.find('.');
    // Only the first dot splits the text, so "v1.3" passes and "v1.2.3" fails on the rest, "2.3",
    // which is not all digits.
    return all_digits(s.substr(0, dot)) && (dot == std::string_view::npos || all_digits(s.substr(dot + 1)));
}

bool is_date(std::string_view s) {  // 2026-03-01, 04-03-26, 01.03.2026, 20260301
    // Eight digits in a row are settled here, since they hold no separator for the loop below to
    // find.
    if (s.size() == 8 && all_digits(s)) return s.starts_with("19") || s.starts_with("20");
    // The separators are tried one at a time, so a text that mixes them, such as "01.03-2026", has
    // too few of either and is no date.
    for (char sep : {'-', '.'}) {
        size_t a = s.find(sep);
        if (a == std::string_view::npos) continue;
        size_t b = s.find(sep, a + 1);
        if (b == std::string_view::npos || s.find(sep, b + 1) != std::string_view::npos) continue;
        std::string_view x = s.substr(0, a), y = s.substr(a + 1, b - a - 1), z = s.substr(b + 1);
        if (!all_digits(x) || !all_digits(y) || !all_digits(z) || y.size() != 2) continue;
        // Only the lengths are compared, not the calendar: 4-2-2, 2-2-2 and 2-2-4 digits pass.
        if ((x.size() == 4 && z.size() == 2) || (x.size() == 2 && (z.size() == 2 || z.size() == 4)))
            return true;
    }
    return false;
}

bool is_year(std::string_view s) {
    if (s.size() != 4 || !all_digits(s)) return false;
    // Four digits are certain at this point, so stoi can neither throw nor overflow.
    int y = std::stoi(std::string(s));
    return y >= FIRST_YEAR && y <= LAST_YEAR;
}

bool is_note(std::string_view lc) {
    // A bare year is not among the notes, so a title that is just a year keeps its word. Years
    // matter only right after a revision word, in read().
    return is_bit_depth(lc) || is_rate(lc) || is_format(lc) || is_version(lc) || is_date(lc);
}

bool in_list(std::string_view lc, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), lc) != list.end();
}

// A title that a name would not be given by a person: underscores, words run together, technical notes.
bool looks_like_code(std::string_view title) {
    if (title.find('_') != std::string_view::npos || is_run_together(title)) return true;
    size_t b = 0;
    while (b < title.size()) {
        size_t e = title.find(' ', b);
        if (e == std::string_view::npos) e = title.size();
        // Two spaces in a row give an empty word, which none of the note checks accepts.
        if (is_note(lower_ascii(title.substr(b, e - b)))) return true;
        b = e + 1;
    }
    return false;
}

bool is_opener(char c) {
    return c == '(' || c == '[';
}
bool is_closer(char c) {
    return c == ')' || c == ']';
}

// A word of the name (white space apart), with the brackets around it held apart.
struct Token {
    // For "[24-96]," open is "[", core is "24-96" and close is "]"; text keeps the word as
    // written, comma included.
    std::string text, open, close, core;
    U32 core32;
    // A removed token loses its text and core but still hands its brackets to join_tokens(), so
    // that pairs stay balanced.
    bool removed = false;
    bool revision = false;  // part of a numbered revision the rules took
    std::string replaced;   // when set, stands in the rewritten name for the token's core
};

std::vector<Token> tokens_of(std::string_view stem) {
    std::string s(stem);
    // Underscores separate words here just as they do in parse(), so both see the same words.
    std::replace(s.begin(), s.end(), '_', ' ');
    U32 u = text::decode(s);
    std::vector<Token> out;
    size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && text::is_ws(u[i])) ++i;
        size_t b = i;
        while (i < u.size() && !text::is_ws(u[i])) ++i;
        // Reached when only white space was left after the last word.
        if (b == i) break;
        Token t;
        t.text = text::encode(U32V(u).substr(b, i - b));
        // cb and ce are byte offsets. The brackets and the comma are ASCII, so stepping over them
        // bytewise cannot cut a longer character in two.
        size_t cb = 0, ce = t.text.size();
        while (cb < ce && is_opener(t.text[cb])) ++cb;
        while (ce > cb && (is_closer(t.text[ce - 1]) || t.text[ce - 1] == ',')) --ce;
        t.open = t.text.substr(0, cb);
        for (size_t k = ce; k < t.text.size(); ++k) {
            // Trailing commas are dropped from close, so they vanish only when the token is
            // removed or replaced; an untouched token is written from text.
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
            // The equal length makes it a match of the whole token: "mixer" begins with "mix" but
            // is not that word.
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
            // "(24bit)" leaves "(" and ")", which are glued to "()"; parse() then drops the empty
            // pair.
            if (!t.open.empty()) pieces.push_back(t.open);
            if (!t.close.empty()) pieces.push_back(t.close);
        }
    }
    auto only = [](const std::string& p, bool (*f)(char)) { return std::all_of(p.begin(), p.end(), f); };
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // i == 0 is tested first, which keeps pieces[i - 1] in range. No piece is empty, so all_of
        // cannot call an empty piece a bracket.
        bool glue = i == 0 || only(pieces[i], is_closer) || only(pieces[i - 1], is_opener);
        if (!glue) out.push_back(' ');
        out += pieces[i];
    }
    return out;
}

std::string quoted(std::string_view s) {
    return "\u201c" + std::string(s) + "\u201d";
}

// Bits, so one reason can cover several fields and finish() can compare them with the fields that
// changed.
constexpr unsigned TITLE = 1, ARTIST = 2, LABELS = 4;  // the fields a reason speaks for

struct Noted {
    Reason reason;
    unsigned fields;
};

struct FolderArtist {
    std::string artist;
    std::vector<Reason> reasons;
};

// What one row's name says once its notes are set apart (the first pass).
struct Reading {
    // Set only at the end of read(). For a row that stays unusable the later passes count the
    // artist, title and labels of row.parts instead, so it still serves as evidence for the
    // others.
    bool usable = false;  // false: no suggestion for the row
    std::string title, artist;
    std::vector<std::string> labels;        // the revisions kept, KINDS order
    std::array<std::string, 3> unnumbered;  // per kind: the words standing for a revision with no number
    // Set together with the need for a new number: "Mix 04-03-26" gives the text that 04-03-26 is
    // a date, not a mix number.
    std::array<std::string, 3> bogus;       // per kind: the reason's text for a number that was a date
    // True when the title is the one in the tag. Such a title is not respelled, and its technical
    // notes are not given as a reason.
    bool title_from_tag = false;
    std::string tag_artist;
    std::vector<Noted> noted;
};

struct Counted {
    std::vector<std::pair<std::string, size_t>> spellings;  // in order of first appearance
    size_t total = 0;
    void add(const std::string& s) {
        ++total;
        for (auto& [spelling, n] : spellings) {
            if (spelling == s) {
                ++n;
                return;
            }
        }
        spellings.emplace_back(s, 1);
    }
    // Of equally common spellings the first in code point order, whatever the order of the rows.
    const std::string& most_common() const {
        // Needs at least one spelling. The tables create a Counted only to add to it at once, so
        // those looked up there have one.
        size_t best = 0;
        for (size_t i = 1; i < spellings.size(); ++i) {
            const auto& [s, n] = spellings[i];
            // With "Glass Harbour" and "glass harbour" twice each, the first wins, as "G" sorts
            // before "g".
            if (n > spellings[best].second || (n == spellings[best].second && s < spellings[best].first))
                best = i;
        }
        return spellings[best].first;
    }
};

std::string base_of(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    size_t slash = folder.rfind('/');
    // "/music/Demos/" gives "Demos"; the root "/" gives empty text.
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

std::string parent_of(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos) return {};
    // "/music/Demos" gives "/music", "/music" gives "/", and "/" gives itself; a name without a
    // slash gives empty text. A loop that climbs must therefore stop both on empty text and on a
    // folder that is its own parent.
    return std::string(slash == 0 ? std::string_view("/") : folder.substr(0, slash));
}

std::vector<std::string> word_keys(std::string_view s) {
    std::vector<std::string> out;
    U32 u = text::decode(s), word;
    // Runs one step past the end so that a word touching the end of the text is stored too.
    for (size_t i = 0; i <= u.size(); ++i) {
        if (i < u.size() && u[i] != U'_' && text::is_word(u[i])) {
            word.push_back(text::simple_lower(u[i]));
        } else if (!word.empty()) {
            out.push_back(text::encode(word));
            word.clear();
        }
    }
    return out;
}

// True when the words of `artist` stand together among the words of the folder's name.
bool name_holds(std::string_view folder_name, std::string_view artist) {
    std::vector<std::string> f = word_keys(folder_name), a = word_keys(artist);
    // An artist without letters or digits has no words and would otherwise match at the first
    // place tried.
    if (a.empty() || a.size() > f.size()) return false;
    for (size_t i = 0; i + a.size() <= f.size(); ++i) {
        // Whole words are compared: "Paper Moon" is found in "2024 Paper Moon Demos" but not in
        // "Paper Moons".
        if (std::equal(a.begin(), a.end(), f.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    }
    return false;
}

// One run over one listing. The tables start empty and only grow, so run() is meant to be called
// once per object. It keeps references to the rows and options, which must outlive it.
class Listing {
  public:
    Listing(const std::vector<SuggestionRow>& rows, const SuggestOptions& options)
        : rows_(rows), options_(options) {}

    std::vector<std::optional<Suggestion>> run() {
        std::vector<Reading> readings;
        readings.reserve(rows_.size());
        // Every row is read before anything is counted, because the counts need the titles and
        // artists with the notes already taken off.
        for (const SuggestionRow& row : rows_) readings.push_back(read(row));
        // The artists the rows name themselves (a name's "artist" that is its title not among them).
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Reading& r = readings[i];
            const std::string& artist = !r.usable           ? rows_[i].parts.artist
                                        : !r.artist.empty() ? r.artist
                                                            : r.tag_artist;
            // Rows without an artist are left out of the total too, so they do not lower the
            // leading artist's share in agreed().
            if (artist.empty()) continue;
            artists_[rows_[i].folder][key_of(artist)].add(artist);
            ++artist_rows_[rows_[i].folder];
            // The title counted here may still begin with the artist. place_artist() looks the
            // song up before it shortens the title, so both sides use the same key.
            songs_[song_of(rows_[i].folder, r.usable ? r.title : rows_[i].parts.title)][key_of(artist)].add(
                artist);
        }
        for (size_t i = 0; i < rows_.size(); ++i) place_artist(rows_[i], readings[i]);
        for (size_t i = 0; i < rows_.size(); ++i) {
            const std::string& t = readings[i].usable ? readings[i].title : rows_[i].parts.title;
            // Counted after place_artist(), which can shorten titles; earlier, a title with the
            // artist in front would stand under another key.
            spellings_[rows_[i].folder][key_of(t)].add(t);
            std::string tag_title = _tag(rows_[i].tags, {"title"});
            if (!tag_title.empty()) spellings_[rows_[i].folder][key_of(tag_title)].add(tag_title);
        }
        for (size_t i = 0; i < rows_.size(); ++i) respell(rows_[i], readings[i]);
        // Has to follow place_artist() as well, since the revision tables are keyed by the final
        // title. respell() does not disturb them: it swaps spellings that share one key.
        count_revisions(readings);
        std::vector<std::optional<Suggestion>> out;
        out.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) out.push_back(finish(rows_[i], readings[i]));
        return out;
    }

  private:
    // The folder's artist by the rule of the header, or none.
    const std::optional<FolderArtist>& folder_artist(const std::string& folder) {
        // The answer is kept for the next row of the folder, "none" included. That holds only
        // because the artist tables are complete before the first call.
        auto cached = folder_artists_.find(folder);
        if (cached != folder_artists_.end()) return cached->second;
        std::optional<FolderArtist> found;
        std::string f = folder;
        while (true) {
            auto listed = artist_rows_.find(f);
            // The climb ends at the nearest folder with a named artist, even if agreed() then
            // finds no clear one; folders further up are not asked.
            if (listed != artist_rows_.end() && listed->second > 0) {
                found = agreed(f, f == folder);
                break;
            }
            std::string up = parent_of(f);
            if (up.empty() || up == f) break;
            f = up;
        }
        // The returned reference stays good when later folders are added, as an unordered_map does
        // not move its elements.
        return folder_artists_.emplace(folder, std::move(found)).first->second;
    }

    std::optional<FolderArtist> agreed(const std::string& folder, bool own) {
        const auto& counts = artists_[folder];
        const Counted* top = nullptr;
        for (const auto& [key, counted] : counts) {
            if (!top || counted.total > top->total) top = &counted;
        }
        const size_t with_artist = artist_rows_[folder];
        // The leading artist needs a large enough share of the rows that name an artist, not of
        // all rows in the folder.
        if (!top || static_cast<double>(top->total) < ARTIST_SHARE * static_cast<double>(with_artist))
            return std::nullopt;
        const std::string& artist = top->most_common();
        const std::string folder_name = base_of(folder);
        const bool named = name_holds(folder_name, artist);
        // Fewer files are enough when the folder's own name holds the artist, since that is a
        // second piece of evidence.
        if (top->total < MIN_ARTIST_FILES_NAMED || (!named && top->total < MIN_ARTIST_FILES))
            return std::nullopt;
        FolderArtist fa{artist, {}};
        const std::string n = std::to_string(top->total) + (top->total == 1 ? " file of " : " files of ");
        fa.reasons.push_back({"folderArtist", n + (own ? "this folder" : folder_name) + " by " + artist});
        // Past the check above with so few files means the folder's name decided it, so it is
        // shown as a reason as well.
        if (top->total < MIN_ARTIST_FILES)
            fa.reasons.push_back({"folderName", "the folder's name, " + folder_name});
        return fa;
    }

    Reading read(const SuggestionRow& row) {
        Reading r;
        auto [stem, ext] = split_ext(row.name);
        std::vector<Token> tokens = tokens_of(stem);
        const bool underscored = stem.find('_') != std::string::npos;
        // Set when the name looks made by a program or a listing. It lets a title tag with
        // different words replace the title further down.
        bool code = underscored;
        std::string date_text;
        // numbered means the kind has a real number in the name; needs means finish() has to work
        // one out. Either one stops a later bare word of that kind from being taken.
        std::array<bool, 3> numbered{}, needs{};

        // The revisions the rules took: where each stands, and whether its number was a date or a format.
        for (const std::string& label : row.parts.tags) {
            // A label is the kind's word plus digits, so "mix04" gives kind 1 and the digits "04".
            int k = -1;
            for (size_t i = 0; i < KINDS.size(); ++i) {
                if (label.starts_with(KINDS[i].label) &&
                    all_digits(std::string_view(label).substr(KINDS[i].label.size())))
                    k = static_cast<int>(i);
            }
            if (k < 0) continue;
            numbered[k] = true;
            const std::string digits = label.substr(KINDS[k].label.size());
            // The labels do not say where they stood, so the token is searched for: first a token
            // that starts with one of the kind's words, then the number in the same token
            // ("mix04") or in the next one ("mix 04").
            for (size_t i = 0; i < tokens.size(); ++i) {
                size_t number_token = i;
                std::string after;
                bool found = false;
                for (U32V w : KINDS[k].words) {
                    if (!text::word_at(tokens[i].core32, 0, w)) continue;
                    U32V rest = U32V(tokens[i].core32).substr(w.size());
                    std::string num;
                    if (rest.empty()) {
                        if (i + 1 >= tokens.size()) continue;
                        number_token = i + 1;
                        num = tokens[i + 1].core;
                    } else {
                        while (!rest.empty() && (rest[0] == U'.' || text::is_dash(rest[0])))
                            rest.remove_prefix(1);
                        num = text::encode(rest);
                    }
                    // parse() allows a v before the number and leaves it out of the label, so it
                    // is skipped here as well: "mix-v3" becomes "v3", then "3".
                    if (!num.empty() && (num[0] == 'v' || num[0] == 'V')) num.erase(0, 1);
                    // The digits must end where the label's do; otherwise the label "mix4" would
                    // be found at "mix40".
                    if (!num.starts_with(digits) || (num.size() > digits.size() &&
                                                     num[digits.size()] >= '0' && num[digits.size()] <= '9'))
                        continue;
                    after = lower_ascii(num.substr(digits.size()));
                    found = true;
                    break;
                }
                if (!found) continue;
                // Marked tokens are passed over by the two loops below, so a valid number is not
                // mistaken for a note.
                for (size_t j = i; j <= number_token; ++j) tokens[j].revision = true;
                const std::string whole = digits + after;
                // Tells "04-03-26", where more digits follow, from "04-final", where the number
                // stands by itself. For "Mix 04-03-26" the digits are "04", after is "-03-26", and
                // whole is a date.
                const bool continues = after.size() >= 2 && (after[0] == '-' || after[0] == '.') &&
                                       after[1] >= '0' && after[1] <= '9';
                std::string what;
                if (continues && is_date(whole))
                    what = "a date";
                else if (continues && is_format(whole))
                    what = "a format";
                else if (after.empty() && is_year(digits))
                    what = "a year";
                if (!what.empty()) {
                    code = true;
                    numbered[k] = false;
                    needs[k] = true;
                    r.bogus[k] =
                        quoted(whole) + " is " + what + ", not a " + std::string(KINDS[k].label) + " number";
                    const bool keep = options_.keep_dates && what != "a format";
                    // The first date found is kept as a last resort for a name that has nothing
                    // else to serve as title.
                    if (what != "a format" && date_text.empty()) date_text = whole;
                    for (size_t j = i; j <= number_token; ++j) tokens[j].removed = true;
                    if (keep) {
                        tokens[number_token].removed = false;
                        // With dates kept, only the revision word goes: "Song Mix 04-03-26"
                        // becomes "Song 04-03-26". Without this the date would leave together with
                        // the word.
                        tokens[number_token].replaced = whole;
                    }
                }
                break;
            }
        }

        // Revision words with no number.
        for (size_t i = 0; i < tokens.size(); ++i) {
            Token& t = tokens[i];
            if (t.removed || t.revision) continue;
            int k = kind_of_word(t.core32);
            // Only the first bare word of a kind is taken, and none when the kind already has a
            // number.
            if (k < 0 || numbered[k] || needs[k]) continue;
            Token* prev = i > 0 && !tokens[i - 1].removed ? &tokens[i - 1] : nullptr;
            // After one of the style words the word belongs to the title, so it stays where it is.
            if (prev && in_list(lower_ascii(prev->core), MIX_STYLE_WORDS)) continue;
            t.removed = true;
            needs[k] = true;
            r.unnumbered[k] = t.core;
            // "final master" is one expression: both words go, and both appear in the reason's
            // text.
            if (prev && !prev->revision && lower_ascii(prev->core) == "final") {
                prev->removed = true;
                r.unnumbered[k] = prev->core + " " + t.core;
            }
        }

        // Technical notes: numbers anywhere, words at the end (or anywhere in an underscored name).
        std::vector<std::string> notes;
        bool trailing = true;
        // Goes from the last word to the first so that trailing can tell whether only notes and
        // revisions have been seen so far.
        for (size_t i = tokens.size(); i-- > 0;) {
            Token& t = tokens[i];
            if (t.removed || t.revision) continue;
            const std::string lc = lower_ascii(t.core);
            if (is_note(lc)) {
                code = true;
                if (is_date(lc)) {
                    if (date_text.empty()) date_text = t.core;
                    // A date that stays in the title does not end the trailing part, so a
                    // technical word just before it is still removed.
                    if (options_.keep_dates) continue;
                }
                t.removed = true;
                // Inserted at the front because the walk is backwards; the reason then lists the
                // notes in the order of the name.
                notes.insert(notes.begin(), t.core);
            } else if (in_list(lc, TECH_WORDS) && (underscored || trailing)) {
                code = true;
                t.removed = true;
                notes.insert(notes.begin(), t.core);
            } else if (kind_of_word(t.core32) < 0) {
                // The first ordinary word ends the trailing part. Words before it that are also in
                // TECH_WORDS may be part of the title and stay, unless the name has underscores.
                trailing = false;
                if (is_run_together(t.core)) code = true;
            }
        }

        // A track number before the title ("01 Paper Moon"): the name is a listing's, not the song's.
        if (tokens.size() > 1 && tokens[0].open.empty() && all_digits(tokens[0].core) &&
            tokens[0].core.size() <= 2)
            code = true;

        bool removed_any = false;
        for (const Token& t : tokens) removed_any |= t.removed || !t.replaced.empty();
        // The added ".wav" gives parse() an extension to take off. Without it "Mr. Moon" would
        // lose " Moon", since up to five characters after the last dot pass for an extension. The
        // row's real extension comes from row.parts in finish().
        ParsedName p = removed_any ? parse(join_tokens(tokens) + ".wav") : parse(row.name);
        r.labels = p.tags;
        r.title = p.title;
        r.artist = p.artist;

        // "Paper Moon - mix3" parses to the artist "Paper Moon" and no title. As only a note
        // followed the dash, the supposed artist is the title.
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
            // The tag wins when the name gives no title, when both differ only in spelling, or
            // when the name looks like code and the tag does not. For "01 Paper Moon" with the tag
            // "Paper Moon" the last case applies.
            if (r.title.empty() || (same && tag_title != r.title) ||
                (!same && code && !looks_like_code(tag_title))) {
                r.title = tag_title;
                r.noted.push_back({{"titleTag", "the title tag"}, TITLE});
            }
            r.title_from_tag = same || r.title == tag_title;
        }
        if (r.title.empty()) r.title = date_text;
        // usable is still false here, so finish() gives nothing for the row.
        if (r.title.empty()) return r;  // nothing left to call the song
        if (!notes.empty() && !r.title_from_tag) {
            std::string list;
            for (const std::string& n : notes) list += (list.empty() ? "" : ", ") + quoted(n);
            r.noted.push_back(
                {{"technical", list + (notes.size() == 1 ? ": a technical note" : ": technical notes") +
                                   ", not the title"},
                 TITLE});
        }

        r.tag_artist = _tag(row.tags, {"artist", "album_artist"});
        r.usable = true;
        return r;
    }

    // The artist of a name that gives none: its tag's or its folder's, when the title starts with it taken
    // off the title.
    void place_artist(const SuggestionRow& row, Reading& r) {
        if (r.usable && r.artist.empty()) {
            const std::optional<FolderArtist>& fa = folder_artist(row.folder);
            std::vector<std::pair<std::string, std::vector<Reason>>> known;
            // The order of known is the order of trust: the row's own tag, then the same song
            // elsewhere in the folder, then the folder as a whole.
            if (!r.tag_artist.empty()) known.push_back({r.tag_artist, {{"artistTag", "the artist tag"}}});
            // The other files of the same song in the folder, when they agree.
            auto song = songs_.find(song_of(row.folder, r.title));
            // A single key means that the rows naming an artist for this song agree, whatever
            // their spelling; with two keys the song proves nothing.
            if (song != songs_.end() && song->second.size() == 1) {
                const Counted& c = song->second.begin()->second;
                const std::string n =
                    std::to_string(c.total) + (c.total == 1 ? " other file" : " other files");
                known.push_back(
                    {c.most_common(), {{"songArtist", n + " of this song by " + c.most_common()}}});
            }
            if (fa) known.push_back({fa->artist, fa->reasons});
            for (const auto& [artist, reasons] : known) {
                std::vector<std::string> words;
                size_t b = 0;
                while (b <= r.title.size()) {
                    size_t e = std::min(r.title.find(' ', b), r.title.size());
                    words.push_back(r.title.substr(b, e - b));
                    b = e + 1;
                }
                const size_t n = static_cast<size_t>(std::count(artist.begin(), artist.end(), ' ')) + 1;
                // At least one word must be left over for the title, so a song named after its
                // artist keeps its name.
                if (words.size() <= n) continue;
                std::string head;
                for (size_t i = 0; i < n; ++i) head += (i ? " " : "") + words[i];
                // Compared by key, so "PAPER MOON Tide" with the artist "Paper Moon" gives the
                // title "Tide" and the artist in its known spelling.
                if (key_of(head) != key_of(artist) || key_of(head).empty()) continue;
                r.artist = artist;
                // The one extra character is the space after the artist; the word count checked
                // above guarantees that it exists.
                r.title = r.title.substr(head.size() + 1);
                r.noted.push_back(
                    {{"artistInName", "the name begins with the artist, " + artist}, TITLE | ARTIST});
                for (const Reason& reason : reasons) r.noted.push_back({reason, ARTIST});
                break;
            }
            // The title does not begin with a known artist, so it stays whole and the most trusted
            // source supplies the artist.
            if (r.artist.empty() && !known.empty()) {
                r.artist = known.front().first;
                for (const Reason& reason : known.front().second) r.noted.push_back({reason, ARTIST});
            }
        }
    }

    // The folder's best spelling of the title, when it is better than the row's own.
    void respell(const SuggestionRow& row, Reading& r) {
        if (!r.usable || r.title_from_tag) return;
        const auto& folder = spellings_[row.folder];
        auto it = folder.find(key_of(r.title));
        if (it == folder.end()) return;
        const size_t own_spaces = spaces_in(r.title);
        const bool own_upper = has_upper(r.title);
        const std::pair<std::string, size_t>* best = nullptr;
        bool tied = false;
        auto rank = [](const std::pair<std::string, size_t>& c) {
            // Compared from left to right: more spaces, then having a capital, and only then how
            // often the spelling occurs.
            return std::tuple(spaces_in(c.first), has_upper(c.first), c.second);
        };
        for (const auto& c : it->second.spellings) {
            const size_t sp = spaces_in(c.first);
            // A spelling must beat the row's own by its form: "glassharbour" gives way to "Glass
            // Harbour". Being more common is not enough by itself.
            const bool better = sp > own_spaces || (sp == own_spaces && !own_upper && has_upper(c.first));
            if (!better) continue;
            if (!best || rank(c) > rank(*best)) {
                best = &c;
                tied = false;
            } else if (rank(c) == rank(*best)) {
                // "Glass Harbour" and "GLASS HARBOUR" once each rank alike, and the row then keeps
                // its own title rather than one picked by the order of the rows.
                tied = true;
            }
        }
        if (!best || tied) return;
        r.title = best->first;
        r.noted.push_back({{"spelling", quoted(r.title) + ", as this folder writes it"}, TITLE});
    }

    static std::string song_of(const std::string& folder, const std::string& title) {
        // A key holds only letters and digits, so the separator cannot occur in it and two
        // different pairs cannot run into the same text.
        return folder + '\x01' + key_of(title);
    }

    static std::string revision_key(const std::string& title, size_t kind) {
        // The folder is left out on purpose of the key: revisions of a song are counted across the
        // whole listing, unlike the artists in song_of().
        return key_of(title) + '\x01' + static_cast<char>('0' + kind);
    }

    void count_revisions(const std::vector<Reading>& readings) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Reading& r = readings[i];
            const std::string& title = r.usable ? r.title : rows_[i].parts.title;
            for (const std::string& label : r.usable ? r.labels : rows_[i].parts.tags) {
                for (size_t k = 0; k < KINDS.size(); ++k) {
                    // substr() throws when it starts past the end, so the start is held to the
                    // label's length for labels shorter than the kind's word.
                    std::string_view digits =
                        std::string_view(label).substr(std::min(label.size(), KINDS[k].label.size()));
                    // Nine digits fit in a long even where it has 32 bits, so stol below cannot
                    // overflow.
                    if (!label.starts_with(KINDS[k].label) || !all_digits(digits) || digits.size() > 9)
                        continue;
                    Highest& h = highest_[revision_key(title, k)];
                    const long n = std::stol(std::string(digits));
                    // The empty label marks a fresh entry, which lets a revision numbered 0 count.
                    // Of equal numbers the first stays, and with it its width.
                    if (h.label.empty() || n > h.number) h = {n, label, digits.size()};
                }
            }
            if (!r.usable) continue;
            for (size_t k = 0; k < KINDS.size(); ++k) {
                if (!r.unnumbered[k].empty() || !r.bogus[k].empty()) ++wanting_[revision_key(r.title, k)];
            }
        }
    }

    std::optional<Suggestion> finish(const SuggestionRow& row, Reading& r) {
        if (!r.usable) return std::nullopt;
        std::vector<std::string> labels;
        std::vector<Noted> revisions;
        for (size_t k = 0; k < KINDS.size(); ++k) {
            for (const std::string& l : r.labels) {
                if (l.starts_with(KINDS[k].label)) labels.push_back(l);
            }
            if (r.unnumbered[k].empty() && r.bogus[k].empty()) continue;
            const std::string key = revision_key(r.title, k);
            // Two rows wanting the next number of the same song and kind would both get it, so
            // neither row gets a suggestion.
            if (wanting_[key] > 1) return std::nullopt;  // which of them is the later one?
            auto h = highest_.find(key);
            std::string number = std::to_string(h == highest_.end() ? 1 : h->second.number + 1);
            // Keeps the zeros of the highest label: after "mix04" comes "mix05", after "mix09"
            // comes "mix10".
            if (h != highest_.end() && number.size() < h->second.width)
                number.insert(0, h->second.width - number.size(), '0');
            labels.push_back(std::string(KINDS[k].label) + number);
            const std::string which = h == highest_.end() ? "the first" : "the next after " + h->second.label;
            if (!r.bogus[k].empty())
                revisions.push_back({{"revisionDate", r.bogus[k] + ": " + which}, TITLE | LABELS});
            else
                revisions.push_back(
                    {{"revision", r.unnumbered[k] + " with no number: " + which}, TITLE | LABELS});
        }
        Suggestion s;
        s.parts.ext = row.parts.ext;
        s.parts.artist = r.artist;
        s.parts.title = r.title;
        s.parts.artist_missing = r.artist.empty();
        s.parts.tags = std::move(labels);
        unsigned changed = (s.parts.title != row.parts.title ? TITLE : 0) |
                           (s.parts.artist != row.parts.artist ? ARTIST : 0) |
                           (s.parts.tags != row.parts.tags ? LABELS : 0);
        // The row already reads as the suggestion would.
        if (!changed) return std::nullopt;
        // An edit can replace an artist but not take it away (an empty one reads "as the rules say").
        if (s.parts.artist.empty() && !row.parts.artist.empty()) return std::nullopt;
        r.noted.insert(r.noted.end(), revisions.begin(), revisions.end());
        // The title's reasons first, then the artist's, then the revisions'.
        for (unsigned field : {TITLE, ARTIST, LABELS}) {
            for (const Noted& n : r.noted) {
                // A reason that speaks for the labels goes last. Of the others the lowest bit
                // decides, so TITLE | ARTIST, 3 & -3 = 1, is listed with the title.
                const unsigned group = n.fields & LABELS ? LABELS : n.fields & -n.fields;
                const bool first_field = group == field;
                // A reason for a field that did not change is left out, and equal reasons are
                // shown once.
                if (first_field && (n.fields & changed) &&
                    std::find(s.reasons.begin(), s.reasons.end(), n.reason) == s.reasons.end())
                    s.reasons.push_back(n.reason);
            }
        }
        // Every change needs a reason the page can show.
        unsigned reasoned = 0;
        for (const Noted& n : r.noted) {
            if (std::find(s.reasons.begin(), s.reasons.end(), n.reason) != s.reasons.end())
                reasoned |= n.fields;
        }
        // If title and artist both changed but only the title has a reason, the whole suggestion
        // is dropped, not just the artist.
        if ((changed & reasoned) != changed) return std::nullopt;
        return s;
    }

    struct Highest {
        long number = 0;
        std::string label;
        // Digits in the label, leading zeros included: 2 for "mix04".
        size_t width = 0;
    };

    const std::vector<SuggestionRow>& rows_;
    const SuggestOptions& options_;
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>> artists_;  // folder, artist key
    std::unordered_map<std::string, size_t> artist_rows_;  // folder: its rows that have an artist
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>>
        songs_;  // folder and song, artist key
    // Filled on demand by folder_artist(); an empty optional records that the search found no
    // artist.
    std::unordered_map<std::string, std::optional<FolderArtist>> folder_artists_;
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>>
        spellings_;                                     // folder, title key
    std::unordered_map<std::string, Highest> highest_;  // song and kind
    std::unordered_map<std::string, size_t> wanting_;   // song and kind: rows that need a number
};

}  // namespace

std::vector<std::optional<Suggestion>> suggest(const std::vector<SuggestionRow>& rows,
                                               const SuggestOptions& options) {
    // The result has one entry per row in the order of rows, empty where there is nothing to
    // suggest. The temporary Listing lives until run() has returned, so its references stay valid.
    return Listing(rows, options).run();
}

}  // namespace velmora::naming
