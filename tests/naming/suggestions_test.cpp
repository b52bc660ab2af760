#include "naming/suggestions.h"

#include <gtest/gtest.h>

#include "suggestion_cases.h"

namespace velmora::naming {
namespace {

using testing::ExpectedSuggestion;

std::optional<ExpectedSuggestion> seen(const std::optional<Suggestion>& s) {
    if (!s) return std::nullopt;
    ExpectedSuggestion e{format_name(s->parts), {}};
    for (const Reason& r : s->reasons) e.reasons.emplace_back(r.code, r.text);
    return e;
}

std::string show(const std::optional<ExpectedSuggestion>& s) {
    if (!s) return "none";
    std::string out = s->name + " —";
    for (const auto& [code, text] : s->reasons) out += " [" + code + ": " + text + "]";
    return out;
}

TEST(SuggestionCases, EveryRowAsTheTableSays) {
    for (const testing::Case& c : testing::suggestion_cases()) {
        const auto got = suggest(c.rows, c.options);
        ASSERT_EQ(got.size(), c.rows.size()) << c.note;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(show(seen(got[i])), show(c.expected[i])) << c.note << ": " << c.rows[i].name;
        }
    }
}

// What holds for every suggestion, over the table and the corpus: it differs from the rules' name, says
// why, and keeps the row's extension and the rules' flags consistent.
TEST(Suggestions, EachDiffersFromTheRulesAndSaysWhy) {
    std::vector<std::vector<SuggestionRow>> listings;
    for (const testing::Case& c : testing::suggestion_cases()) listings.push_back(c.rows);
    std::vector<SuggestionRow> corpus;
    for (const testing::CorpusRow& r : testing::corpus_rows()) corpus.push_back(r.row);
    listings.push_back(corpus);
    size_t suggested = 0;
    for (const auto& rows : listings) {
        const auto got = suggest(rows);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!got[i]) continue;
            ++suggested;
            const NameParts& p = got[i]->parts;
            EXPECT_NE(format_name(p), format_name(rows[i].parts)) << rows[i].name;
            EXPECT_FALSE(got[i]->reasons.empty()) << rows[i].name;
            EXPECT_EQ(p.ext, rows[i].parts.ext) << rows[i].name;
            EXPECT_EQ(p.artist_missing, p.artist.empty()) << rows[i].name;
            EXPECT_FALSE(p.title.empty()) << rows[i].name;
        }
    }
    EXPECT_GT(suggested, 20u);
}

// A listing in another order gives every row the same suggestion: nothing depends on which row came first
// (the folder's counts, the song's highest revision).
TEST(Suggestions, OrderOfTheRowsDoesNotMatter) {
    std::vector<SuggestionRow> rows;
    for (const testing::CorpusRow& r : testing::corpus_rows()) rows.push_back(r.row);
    const auto forward = suggest(rows);
    std::vector<SuggestionRow> reversed(rows.rbegin(), rows.rend());
    const auto backward = suggest(reversed);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(forward[i], backward[rows.size() - 1 - i]) << rows[i].name;
}

TEST(Suggestions, NoRowsNoSuggestions) {
    EXPECT_TRUE(suggest({}).empty());
}

}  // namespace
}  // namespace velmora::naming
