// The corpus of project folders (tests/data/naming_corpus.json): how many rows the rules name as a careful
// person would, and how many after every suggestion is accepted.
#include <gtest/gtest.h>

#include "naming/suggestions.h"
#include "suggestion_cases.h"

namespace velmora::naming {
namespace {

// Passes the whole corpus to suggest() as one listing, then scores each row twice by exact
// comparison with its right name: once as the rules name it, once with the suggestion accepted. A
// row without a suggestion keeps the rules' name in both totals.
TEST(Corpus, SuggestionsBringNineInTenRowsRightAndMakeNoneWorse) {
    const std::vector<testing::CorpusRow> corpus = testing::corpus_rows();
    std::vector<SuggestionRow> rows;
    for (const auto& c : corpus) rows.push_back(c.row);
    // Also keeps the percentages below from dividing by zero.
    ASSERT_GE(rows.size(), 150u);
    const auto suggested = suggest(rows);
    size_t before = 0, after = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string rules = format_name(rows[i].parts);
        const std::string accepted = suggested[i] ? format_name(suggested[i]->parts) : rules;
        before += rules == corpus[i].right;
        after += accepted == corpus[i].right;
        // Checked row by row, because gains on other rows would hide a loss here in the totals.
        if (rules == corpus[i].right) {
            EXPECT_EQ(accepted, rules) << "made worse: " << rows[i].name;
        }
        if (accepted != corpus[i].right)
            std::printf("  still wrong: %s -> %s (right: %s)\n", rows[i].name.c_str(), accepted.c_str(),
                        corpus[i].right.c_str());
    }
    std::printf(
        "corpus: %zu rows; right with the rules alone %zu (%.1f %%), after the suggestions %zu (%.1f %%)\n",
        rows.size(), before, 100.0 * static_cast<double>(before) / static_cast<double>(rows.size()), after,
        100.0 * static_cast<double>(after) / static_cast<double>(rows.size()));
    // The share is taken of all rows: with 150 rows, at least 135 must be right.
    EXPECT_GE(static_cast<double>(after), 0.9 * static_cast<double>(rows.size()));
}

}  // namespace
}  // namespace velmora::naming
