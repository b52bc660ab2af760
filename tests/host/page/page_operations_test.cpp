// The one table of the page's operations against the page's own list of them (ui/src/host/types.ts, interface
// Bridge). The window's side follows the table by construction (bridge_test changes it and sees both the
// page's functions and the channel follow).
#include "host/page/page_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace velmora {
namespace {

// The members of `interface Bridge { ... }` in the page's types.
std::vector<std::string> page_bridge_members() {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/ui/src/host/types.ts");
    std::stringstream text;
    text << in.rdbuf();
    std::string types = text.str();
    size_t start = types.find("export interface Bridge {");
    if (start == std::string::npos) return {};
    size_t end = types.find("\n}", start);
    std::string body = types.substr(start, end - start);
    static const std::regex member(R"(\n\s+(\w+)\??\()");
    std::vector<std::string> names;
    for (std::sregex_iterator m(body.begin(), body.end(), member), last; m != last; ++m)
        names.push_back((*m)[1]);
    return names;
}

TEST(PageOperations, ThePagesListNamesTheHostsOperations) {
    std::vector<std::string> host(page_operation_names().begin(), page_operation_names().end());
    std::vector<std::string> page = page_bridge_members();
    ASSERT_FALSE(page.empty()) << "no interface Bridge in ui/src/host/types.ts";
    std::sort(host.begin(), host.end());
    std::sort(page.begin(), page.end());
    EXPECT_EQ(page, host);
}

}  // namespace
}  // namespace velmora
