// Base64 (RFC 4648, the standard alphabet, padded): how bytes travel inside JSON text.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::base64 {

std::string encode(std::string_view bytes);
// The bytes of `text`; nullopt when it is not padded base64 of the standard alphabet (no spaces, no line
// breaks).
std::optional<std::string> decode(std::string_view text);

}  // namespace velmora::base64
