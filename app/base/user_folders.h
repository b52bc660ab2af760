// Where the user's own files live: the home folder, and the program's folders under the XDG base
// directories (settings, caches, state such as the undo records).
//
// Any thread (they read the environment; nothing here changes it). Raise nothing.
#pragma once

#include <string>

namespace velmora::user_folders {

// The program's folder name in each of them.
inline constexpr const char* OWN = "velmora-audio-converter";

// $HOME when set and not empty, else the home folder the user database gives; empty when neither tells.
std::string home();

enum class Kind { config, cache, state };

// The program's own folder of that kind: OWN in $XDG_CONFIG_HOME, $XDG_CACHE_HOME or $XDG_STATE_HOME when
// that is absolute (a relative one is ignored, as the base directories ask), else in ~/.config, ~/.cache
// or ~/.local/state; empty when no home is known either.
std::string own(Kind kind);

}  // namespace velmora::user_folders
