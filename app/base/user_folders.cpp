/*
 * Looks in the environment first and in the user database second, and only puts paths together: no
 * folder is created or checked for existence here.
 */
#include "base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/paths.h"

namespace velmora::user_folders {

std::string home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string own(Kind kind) {
    struct Base {
        const char* variable;
        const char* in_home;
    };
    // Indexed by the value of Kind, so the rows must keep the enumerators' order: config, cache,
    // state.
    static constexpr Base BASES[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}};
    const Base& base = BASES[static_cast<int>(kind)];
    if (const char* xdg = std::getenv(base.variable); xdg && xdg[0] == '/') return paths::join(xdg, OWN);
    std::string at_home = home();
    if (at_home.empty()) return {};
    return paths::join(paths::join(at_home, base.in_home), OWN);
}

}  // namespace velmora::user_folders
