/*
 * Turns two JSON files of test data into the rows that the suggestion tests pass to suggest().
 * Both loaders build their rows through row_of, so each row already carries the parts that the
 * naming rules give it. The cases also bring the expected suggestions, in a list that runs
 * parallel to the rows.
 */
#include "suggestion_cases.h"

#include <gtest/gtest.h>

#include "support/test_data.h"
#include "tags_of.h"

namespace velmora::naming::testing {
namespace {

// Searches from the start after each replacement; this ends because the digits put in can never
// form a new {n}.
std::string with_number(std::string s, size_t n) {
    for (size_t at; (at = s.find("{n}")) != std::string::npos;) s.replace(at, 3, std::to_string(n));
    return s;
}

// A folder given on the row itself wins over the one passed in.
SuggestionRow row_of(const json::Value& r, const std::string& folder, const std::string& name) {
    SuggestionRow row{
        name, r.value("folder", folder), velmora::testing::tags_of(r.value("tags", json::Value())), {}};
    row.parts = resolve(row.name, row.tags);
    return row;
}

}  // namespace

std::vector<Case> suggestion_cases() {
    const json::Value doc =
        json::parse(velmora::testing::read_file(velmora::testing::data_path("suggestion_cases.json")));
    std::vector<Case> out;
    for (const json::Value& c : doc.at("cases")) {
        Case k;
        k.note = c.at("note").get<std::string>();
        if (c.contains("options")) k.options.keep_dates = c["options"].value("keepDates", false);
        const std::string folder = c.value("folder", std::string("/music"));
        for (const json::Value& r : c.at("rows")) {
            // A row with repeat 3 and the name "Take {n}" stands for Take 1, Take 2 and Take 3,
            // each with its own expectation.
            const size_t repeat = r.value("repeat", size_t{1});
            for (size_t n = 1; n <= repeat; ++n) {
                k.rows.push_back(row_of(r, folder, with_number(r.at("name").get<std::string>(), n)));
                const json::Value& s = r.at("suggest");
                if (s.is_null()) {
                    // The empty entry keeps expected[i] in step with rows[i].
                    k.expected.emplace_back();
                    continue;
                }
                ExpectedSuggestion e{with_number(s.at("name").get<std::string>(), n), {}};
                for (const json::Value& reason : s.at("reasons"))
                    e.reasons.emplace_back(reason[0].get<std::string>(), reason[1].get<std::string>());
                k.expected.push_back(std::move(e));
            }
        }
        out.push_back(std::move(k));
    }
    EXPECT_FALSE(out.empty()) << "no suggestion cases";
    return out;
}

std::vector<CorpusRow> corpus_rows() {
    const json::Value doc =
        json::parse(velmora::testing::read_file(velmora::testing::data_path("naming_corpus.json")));
    std::vector<CorpusRow> out;
    for (const json::Value& folder : doc.at("folders")) {
        const std::string path = folder.at("folder").get<std::string>();
        for (const json::Value& f : folder.at("files"))
            out.push_back(
                {row_of(f, path, f.at("name").get<std::string>()), f.at("right").get<std::string>()});
    }
    return out;
}

}  // namespace velmora::naming::testing
