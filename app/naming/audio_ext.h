// The audio file extensions, lower case, without dots: the bare-name extensions of the naming rules, what a
// folder listing keeps, and the patterns of the open dialog.
#pragma once

#include <array>
#include <string_view>

namespace velmora {

inline constexpr std::array<std::string_view, 14> AUDIO_EXT = {
    "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus", "m4a", "aac", "mp3", "wma", "caf"};

}  // namespace velmora
