// The suggestion cases of tests/data/suggestion_cases.json as listings, and the rows of the naming corpus
// (tests/data/naming_corpus.json), for the suggestion tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "naming/suggestions.h"
#include "text/json.h"

namespace velmora::naming::testing {

struct ExpectedSuggestion {
    std::string name;                                          // format_name of the suggested parts
    std::vector<std::pair<std::string, std::string>> reasons;  // code, text
};

struct Case {
    std::string note;
    SuggestOptions options;
    std::vector<SuggestionRow> rows;
    std::vector<std::optional<ExpectedSuggestion>> expected;
};

std::vector<Case> suggestion_cases();

struct CorpusRow {
    SuggestionRow row;
    std::string right;  // the name a careful person gives the file, without extension
};

std::vector<CorpusRow> corpus_rows();

}  // namespace velmora::naming::testing
