#include "naming/suggestions.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "naming/name_reading.h"
#include "naming/name_words.h"
#include "text/text.h"

// The page keeps a copy of this module (ui/src/naming/suggestions.ts): a change here is a change there,
// and tests/data/suggestion_cases.json holds both to the same results.
namespace velmora::naming {
namespace {

using U32 = std::u32string;
using suggesting::all_digits;
using suggesting::ARTIST;
using suggesting::has_upper;
using suggesting::key_of;
using suggesting::LABELS;
using suggesting::Noted;
using suggesting::quoted;
using suggesting::read_name;
using suggesting::Reading;
using suggesting::spaces_in;
using suggesting::TITLE;

struct FolderArtist {
    std::string artist;
    std::vector<Reason> reasons;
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
        size_t best = 0;
        for (size_t i = 1; i < spellings.size(); ++i) {
            const auto& [s, n] = spellings[i];
            if (n > spellings[best].second || (n == spellings[best].second && s < spellings[best].first))
                best = i;
        }
        return spellings[best].first;
    }
};

std::string base_of(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    size_t slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

std::string parent_of(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(slash == 0 ? std::string_view("/") : folder.substr(0, slash));
}

std::vector<std::string> word_keys(std::string_view s) {
    std::vector<std::string> out;
    U32 u = text::decode(s), word;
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
    if (a.empty() || a.size() > f.size()) return false;
    for (size_t i = 0; i + a.size() <= f.size(); ++i) {
        if (std::equal(a.begin(), a.end(), f.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    }
    return false;
}

class Listing {
  public:
    Listing(const std::vector<SuggestionRow>& rows, const SuggestOptions& options)
        : rows_(rows), options_(options) {}

    std::vector<std::optional<Suggestion>> run() {
        std::vector<Reading> readings;
        readings.reserve(rows_.size());
        for (const SuggestionRow& row : rows_) readings.push_back(read_name(row, options_));
        // The artists the rows name themselves (a name's "artist" that is its title not among them).
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Reading& r = readings[i];
            const std::string& artist = !r.usable           ? rows_[i].parts.artist
                                        : !r.artist.empty() ? r.artist
                                                            : r.tag_artist;
            if (artist.empty()) continue;
            artists_[rows_[i].folder][key_of(artist)].add(artist);
            ++artist_rows_[rows_[i].folder];
            songs_[song_of(rows_[i].folder, r.usable ? r.title : rows_[i].parts.title)][key_of(artist)].add(
                artist);
        }
        for (size_t i = 0; i < rows_.size(); ++i) place_artist(rows_[i], readings[i]);
        for (size_t i = 0; i < rows_.size(); ++i) {
            const std::string& t = readings[i].usable ? readings[i].title : rows_[i].parts.title;
            spellings_[rows_[i].folder][key_of(t)].add(t);
            std::string tag_title = _tag(rows_[i].tags, {"title"});
            if (!tag_title.empty()) spellings_[rows_[i].folder][key_of(tag_title)].add(tag_title);
        }
        for (size_t i = 0; i < rows_.size(); ++i) respell(rows_[i], readings[i]);
        count_revisions(readings);
        std::vector<std::optional<Suggestion>> out;
        out.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) out.push_back(finish(rows_[i], readings[i]));
        return out;
    }

  private:
    // The folder's artist by the rule of the header, or none.
    const std::optional<FolderArtist>& folder_artist(const std::string& folder) {
        auto cached = folder_artists_.find(folder);
        if (cached != folder_artists_.end()) return cached->second;
        std::optional<FolderArtist> found;
        std::string f = folder;
        while (true) {
            auto listed = artist_rows_.find(f);
            if (listed != artist_rows_.end() && listed->second > 0) {
                found = agreed(f, f == folder);
                break;
            }
            std::string up = parent_of(f);
            if (up.empty() || up == f) break;
            f = up;
        }
        return folder_artists_.emplace(folder, std::move(found)).first->second;
    }

    std::optional<FolderArtist> agreed(const std::string& folder, bool own) {
        const auto& counts = artists_[folder];
        const Counted* top = nullptr;
        for (const auto& [key, counted] : counts) {
            if (!top || counted.total > top->total) top = &counted;
        }
        const size_t with_artist = artist_rows_[folder];
        if (!top || static_cast<double>(top->total) < ARTIST_SHARE * static_cast<double>(with_artist))
            return std::nullopt;
        const std::string& artist = top->most_common();
        const std::string folder_name = base_of(folder);
        const bool named = name_holds(folder_name, artist);
        if (top->total < MIN_ARTIST_FILES_NAMED || (!named && top->total < MIN_ARTIST_FILES))
            return std::nullopt;
        FolderArtist fa{artist, {}};
        const std::string n = std::to_string(top->total) + (top->total == 1 ? " file of " : " files of ");
        fa.reasons.push_back({"folderArtist", n + (own ? "this folder" : folder_name) + " by " + artist});
        if (top->total < MIN_ARTIST_FILES)
            fa.reasons.push_back({"folderName", "the folder's name, " + folder_name});
        return fa;
    }

    // The artist of a name that gives none: its tag's or its folder's, when the title starts with it taken
    // off the title.
    void place_artist(const SuggestionRow& row, Reading& r) {
        if (r.usable && r.artist.empty()) {
            const std::optional<FolderArtist>& fa = folder_artist(row.folder);
            std::vector<std::pair<std::string, std::vector<Reason>>> known;
            if (!r.tag_artist.empty()) known.push_back({r.tag_artist, {{"artistTag", "the artist tag"}}});
            // The other files of the same song in the folder, when they agree.
            auto song = songs_.find(song_of(row.folder, r.title));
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
                if (words.size() <= n) continue;
                std::string head;
                for (size_t i = 0; i < n; ++i) head += (i ? " " : "") + words[i];
                if (key_of(head) != key_of(artist) || key_of(head).empty()) continue;
                r.artist = artist;
                r.title = r.title.substr(head.size() + 1);
                r.noted.push_back(
                    {{"artistInName", "the name begins with the artist, " + artist}, TITLE | ARTIST});
                for (const Reason& reason : reasons) r.noted.push_back({reason, ARTIST});
                break;
            }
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
            return std::tuple(spaces_in(c.first), has_upper(c.first), c.second);
        };
        for (const auto& c : it->second.spellings) {
            const size_t sp = spaces_in(c.first);
            const bool better = sp > own_spaces || (sp == own_spaces && !own_upper && has_upper(c.first));
            if (!better) continue;
            if (!best || rank(c) > rank(*best)) {
                best = &c;
                tied = false;
            } else if (rank(c) == rank(*best)) {
                tied = true;
            }
        }
        if (!best || tied) return;
        r.title = best->first;
        r.noted.push_back({{"spelling", quoted(r.title) + ", as this folder writes it"}, TITLE});
    }

    static std::string song_of(const std::string& folder, const std::string& title) {
        return folder + '\x01' + key_of(title);
    }

    static std::string revision_key(const std::string& title, size_t kind) {
        return key_of(title) + '\x01' + static_cast<char>('0' + kind);
    }

    void count_revisions(const std::vector<Reading>& readings) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Reading& r = readings[i];
            const std::string& title = r.usable ? r.title : rows_[i].parts.title;
            for (const std::string& label : r.usable ? r.labels : rows_[i].parts.tags) {
                for (size_t k = 0; k < KINDS.size(); ++k) {
                    std::string_view digits =
                        std::string_view(label).substr(std::min(label.size(), KINDS[k].label.size()));
                    if (!label.starts_with(KINDS[k].label) || !all_digits(digits) || digits.size() > 9)
                        continue;
                    Highest& h = highest_[revision_key(title, k)];
                    const long n = std::stol(std::string(digits));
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
            if (wanting_[key] > 1) return std::nullopt;  // which of them is the later one?
            auto h = highest_.find(key);
            std::string number = std::to_string(h == highest_.end() ? 1 : h->second.number + 1);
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
        if (!changed) return std::nullopt;
        // An edit can replace an artist but not take it away (an empty one reads "as the rules say").
        if (s.parts.artist.empty() && !row.parts.artist.empty()) return std::nullopt;
        r.noted.insert(r.noted.end(), revisions.begin(), revisions.end());
        // The title's reasons first, then the artist's, then the revisions'.
        for (unsigned field : {TITLE, ARTIST, LABELS}) {
            for (const Noted& n : r.noted) {
                const unsigned group = n.fields & LABELS ? LABELS : n.fields & -n.fields;
                const bool first_field = group == field;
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
        if ((changed & reasoned) != changed) return std::nullopt;
        return s;
    }

    struct Highest {
        long number = 0;
        std::string label;
        size_t width = 0;
    };

    const std::vector<SuggestionRow>& rows_;
    const SuggestOptions& options_;
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>> artists_;  // folder, artist key
    std::unordered_map<std::string, size_t> artist_rows_;  // folder: its rows that have an artist
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>>
        songs_;  // folder and song, artist key
    std::unordered_map<std::string, std::optional<FolderArtist>> folder_artists_;
    std::unordered_map<std::string, std::unordered_map<std::string, Counted>>
        spellings_;                                     // folder, title key
    std::unordered_map<std::string, Highest> highest_;  // song and kind
    std::unordered_map<std::string, size_t> wanting_;   // song and kind: rows that need a number
};

}  // namespace

std::vector<std::optional<Suggestion>> suggest(const std::vector<SuggestionRow>& rows,
                                               const SuggestOptions& options) {
    return Listing(rows, options).run();
}

}  // namespace velmora::naming