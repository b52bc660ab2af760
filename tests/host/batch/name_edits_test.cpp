// The user's own values cleaned before they name a file, against the table the page's tests read too
// (tests/data/naming_cases.json, "edit"): the page shows the name the program will make.
#include "host/batch/name_edits.h"

#include <gtest/gtest.h>

#include "support/test_data.h"
#include "text/json.h"

namespace velmora {
namespace {

TEST(NameEdits, CleanEditCleansAsTheSharedTableSays) {
    const json::Value doc = json::parse(testing::read_file(testing::data_path("naming_cases.json")));
    ASSERT_TRUE(doc.contains("edit") && doc["edit"].is_array() && !doc["edit"].empty()) << "no edit cases";
    for (const json::Value& row : doc["edit"]) {
        const std::string typed = row.at("typed").get<std::string>();
        EXPECT_EQ(clean_edit(typed), row.at("cleaned").get<std::string>()) << json::dump(json::Value(typed));
    }
}

}  // namespace
}  // namespace velmora
