// A file's peak envelope: its length cut into equal columns, and per column the lowest and highest sample
// over all channels and two marks, small enough to keep beside its loudness figures (a few hundred bytes)
// and to draw on a row. The probe helper gathers it in the pass that measures the loudness
// (helper/envelope_builder.h).
//
// Samples are kept as round(x * 127), clamped to [-127, 127]: silence is 0, full scale ±127. Marks per
// column: HOT, a sample or a true peak above HOT_ABOVE (−1 dBTP, where an MP3 clips on some players);
// FULL_SCALE, a sample at full scale (|x| ≥ FULL_SCALE_AT: the highest 16-bit sample counts, 32767/32768,
// since integer formats reach −1 but not +1).
//
// Pure values and functions; any thread. Header part only for the helper (it uses no media library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::media {

// A file measured has this many columns, or one per sample frame when it has fewer frames.
inline constexpr size_t ENVELOPE_COLUMNS = 320;
inline constexpr uint8_t HOT = 1;
inline constexpr uint8_t FULL_SCALE = 2;
inline constexpr double HOT_ABOVE = 0.89125093813374556;  // −1 dB
inline constexpr double FULL_SCALE_AT = 32767.0 / 32768.0;

struct Envelope {
    // The same number of entries each (the columns, at least one).
    std::vector<int8_t> min;
    std::vector<int8_t> max;
    std::vector<uint8_t> marks;  // HOT | FULL_SCALE

    size_t columns() const { return min.size(); }
    bool operator==(const Envelope&) const = default;
};

// The envelope from its three arrays as bytes (one per column each); nullopt when they differ in length,
// are empty or longer than ENVELOPE_COLUMNS, a column's min lies above its max, or a mark is unknown.
std::optional<Envelope> envelope_of(std::string_view min, std::string_view max, std::string_view marks);

// The same envelope in `columns` columns (clamped to 1 ≤ columns ≤ e.columns()): each the lowest, the
// highest and the marks of the columns of `e` whose middles it holds.
Envelope reduced(const Envelope& e, size_t columns);

// The marks two bits a column, four columns a byte, the first column in the lowest bits; and back
// (nullopt when `packed` does not hold exactly `columns` columns, its unused bits zero).
std::string packed_marks(const std::vector<uint8_t>& marks);
std::optional<std::vector<uint8_t>> unpacked_marks(std::string_view packed, size_t columns);

}  // namespace velmora::media
