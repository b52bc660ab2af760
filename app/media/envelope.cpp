/*
 * Checks, shrinks and packs envelopes held as parallel per-column arrays. envelope_of turns raw
 * bytes into an Envelope and refuses those that break its rules; reduced relies on those rules.
 * The two marks functions undo each other at two bits a column.
 */
#include "media/envelope.h"

#include <algorithm>

namespace velmora::media {

std::optional<Envelope> envelope_of(std::string_view min, std::string_view max, std::string_view marks) {
    const size_t n = min.size();
    if (n == 0 || n > ENVELOPE_COLUMNS || max.size() != n || marks.size() != n) return std::nullopt;
    Envelope e;
    e.min.reserve(n);
    e.max.reserve(n);
    e.marks.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto lo = static_cast<int8_t>(min[i]), hi = static_cast<int8_t>(max[i]);
        const auto m = static_cast<uint8_t>(marks[i]);
        // Refuses -128 too: samples are clamped to -127, so no valid column holds it.
        if (lo < -127 || hi < -127 || lo > hi || (m & ~(HOT | FULL_SCALE))) return std::nullopt;
        e.min.push_back(lo);
        e.max.push_back(hi);
        e.marks.push_back(m);
    }
    return e;
}

// `e` needs at least one column, or the clamp's bounds would cross. Five columns reduced to two go
// to j = 0, 0, 1, 1, 1.
Envelope reduced(const Envelope& e, size_t columns) {
    const size_t n = e.columns();
    columns = std::clamp<size_t>(columns, 1, n);
    Envelope out{std::vector<int8_t>(columns, 127), std::vector<int8_t>(columns, -127),
                 std::vector<uint8_t>(columns, 0)};
    for (size_t i = 0; i < n; ++i) {
        // Each old column goes to the new one that holds its middle: every new one gets at least one.
        const size_t j = (2 * i + 1) * columns / (2 * n);
        out.min[j] = std::min(out.min[j], e.min[i]);
        out.max[j] = std::max(out.max[j], e.max[i]);
        out.marks[j] |= e.marks[i];
    }
    return out;
}

// Marks 1, 2, 3, 0, 2 give two bytes: 1 + 2 * 4 + 3 * 16 = 57, then 2.
std::string packed_marks(const std::vector<uint8_t>& marks) {
    std::string out((marks.size() + 3) / 4, '\0');
    for (size_t i = 0; i < marks.size(); ++i)
        out[i / 4] = static_cast<char>(static_cast<uint8_t>(out[i / 4]) | ((marks[i] & 3) << (2 * (i % 4))));
    return out;
}

std::optional<std::vector<uint8_t>> unpacked_marks(std::string_view packed, size_t columns) {
    if (packed.size() != (columns + 3) / 4) return std::nullopt;
    std::vector<uint8_t> out(columns);
    for (size_t i = 0; i < columns; ++i)
        out[i] = static_cast<uint8_t>((static_cast<uint8_t>(packed[i / 4]) >> (2 * (i % 4))) & 3);
    // With five columns, the second byte may use only its two lowest bits.
    if (columns % 4 && (static_cast<uint8_t>(packed.back()) >> (2 * (columns % 4)))) return std::nullopt;
    return out;
}

}  // namespace velmora::media
