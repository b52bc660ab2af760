/*
 * Turns bytes into padded base64 and back, three bytes to four characters at a time, through one
 * 24-bit group held in an integer.
 */
#include "text/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace velmora::base64 {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> values() {
    std::array<int8_t, 256> v{};
    // -1 marks a character outside the alphabet; '=' is one of them, so decode() rejects it
    // wherever it is not counted as padding.
    for (size_t i = 0; i < v.size(); ++i) v[i] = -1;
    for (size_t i = 0; i < ALPHABET.size(); ++i)
        v[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return v;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Missing bytes count as zero and n bytes give n + 1 letters: "M" makes 0x4D0000, whose
        // first two six-bit values, 19 and 16, give "TQ==".
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    static constexpr std::array<int8_t, 256> VALUES = values();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        size_t pad = 0;
        // Only the last group may be padded, and a '=' in third place counts only when the fourth
        // is one too.
        if (last) pad = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
        // For "TR==" the group is 0x4D1000; its low 16 bits are not zero, so it is refused, while
        // "TQ==" passes.
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int8_t d = k >= 4 - pad ? 0 : VALUES[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // The bits a padded group leaves over must be zero: one text per byte string.
        if ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff))) return std::nullopt;
        for (size_t k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xff));
    }
    return out;
}

}  // namespace velmora::base64
