// Constants of the media engine that other modules share.
#pragma once

#include <array>
#include <string_view>

namespace velmora::media {

// The audio file extensions, lower case, without dots: the bare-name extensions of the naming rules,
// what a folder listing keeps, and the patterns of the open dialog.
inline constexpr std::array<std::string_view, 14> AUDIO_EXT = {
    "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus", "m4a", "aac", "mp3", "wma", "caf"};

// Bit rate of every MP3 written, in kbit/s.
inline constexpr int MP3_KBPS = 320;

}  // namespace velmora::media
