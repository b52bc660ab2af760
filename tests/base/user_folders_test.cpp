// The user's folders as the environment gives them: an XDG base directory only when absolute, else the
// home's; the home from $HOME, else from the user database.
#include "base/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>

#include "support/env_var.h"

namespace velmora::user_folders {
namespace {

using testing::EnvVar;

// The user database's home, which stands in for an unset or empty $HOME.
std::string database_home() {
    passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

struct FolderCase {
    const char* name;
    Kind kind;
    std::optional<std::string> xdg;   // the kind's variable; nullopt: unset
    std::optional<std::string> home;  // $HOME; nullopt: unset
    std::string expected;             // "~" standing for the user database's home
};

const FolderCase FOLDER_CASES[] = {
    {"config_absolute", Kind::config, "/srv/conf", "/home/ada", "/srv/conf/velmora-audio-converter"},
    {"config_unset", Kind::config, std::nullopt, "/home/ada", "/home/ada/.config/velmora-audio-converter"},
    {"cache_absolute", Kind::cache, "/var/c", "/home/ada", "/var/c/velmora-audio-converter"},
    {"cache_relative", Kind::cache, "cache", "/home/ada", "/home/ada/.cache/velmora-audio-converter"},
    {"state_absolute", Kind::state, "/s", "/home/ada", "/s/velmora-audio-converter"},
    {"state_empty", Kind::state, "", "/home/ada", "/home/ada/.local/state/velmora-audio-converter"},
    {"no_home_variable", Kind::state, std::nullopt, std::nullopt, "~/.local/state/velmora-audio-converter"},
    {"empty_home_variable", Kind::cache, std::nullopt, "", "~/.cache/velmora-audio-converter"},
};

class OwnFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OwnFolder, IsTheXdgFolderWhenAbsoluteElseTheHomes) {
    const FolderCase& c = GetParam();
    const char* variables[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
    // The other kinds' variables point elsewhere: only the kind's own counts.
    EnvVar config(variables[0], "/elsewhere/config"), cache(variables[1], "/elsewhere/cache"),
        state(variables[2], "/elsewhere/state");
    EnvVar xdg(variables[static_cast<int>(c.kind)], c.xdg);
    EnvVar home("HOME", c.home);
    std::string expected = c.expected;
    if (expected.starts_with("~")) {
        ASSERT_FALSE(database_home().empty());
        expected = database_home() + expected.substr(1);
    }
    EXPECT_EQ(own(c.kind), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnFolder, ::testing::ValuesIn(FOLDER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::user_folders
