// The byte order of ID3v2.3's sizes: four bytes, most significant first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::media::id3 {

// The number in the first four bytes of `b` (which holds at least four).
inline uint32_t big_endian(std::string_view b) {
    return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
           (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
}

inline std::string big_endian_bytes(uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

}  // namespace velmora::media::id3
