#include "naming/fit_name.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace velmora::naming {

using text::is_ws;

namespace {

// Bytes a character takes in a file name (an undecodable byte's stand-in is that one byte).
size_t bytes_of(char32_t c) {
    if (c < 0x80 || text::is_escaped_byte(c)) return 1;
    return c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// `text` without whole characters at its end making at least `bytes` bytes, and without the white space
// that is then left at its end; at least its first `keep` characters stay.
void cut_end(std::string& utf8, size_t bytes, size_t keep) {
    std::u32string chars = text::decode(utf8);
    size_t end = chars.size(), cut = 0;
    while (end > keep && cut < bytes) cut += bytes_of(chars[--end]);
    while (end > keep && is_ws(chars[end - 1])) --end;
    chars.resize(end);
    utf8 = text::encode(chars);
}

// The revision block's bytes in the output name, brackets and dashes included.
size_t block_bytes(const std::vector<std::string>& labels) {
    if (labels.empty()) return 0;
    size_t bytes = 2 + (labels.size() - 1) * std::string_view("\u2014").size();
    for (const std::string& label : labels) bytes += label.size();
    return bytes;
}

// At least `bytes` bytes off the block's labels: the end of the longest one (of two as long, the later)
// until it is as short as the next, and so on, each keeping one character.
void cut_block(std::vector<std::string>& labels, size_t bytes) {
    while (bytes > 0) {
        size_t longest = 0, second = 0, ties = 0;
        for (size_t i = 1; i < labels.size(); ++i) {
            if (labels[i].size() >= labels[longest].size()) longest = i;
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            if (labels[i].size() == labels[longest].size())
                ++ties;
            else
                second = std::max(second, labels[i].size());
        }
        std::string& label = labels[longest];
        const size_t before = label.size();
        // Labels as long as each other share the cut, so that it takes a few steps whatever their length.
        const size_t step = ties > 1 ? (bytes + ties - 1) / ties : std::min(bytes, before - second);
        cut_end(label, step, 1);
        if (label.size() == before) return;  // every label is down to one character
        bytes -= std::min(bytes, before - label.size());
    }
}

}  // namespace

std::string fit_name(NameParts parts, size_t max_bytes) {
    constexpr size_t MP3 = std::string_view(".mp3").size();
    const size_t budget = max_bytes > NUMBER_ROOM + MP3 ? max_bytes - NUMBER_ROOM - MP3 : 0;
    std::string name = format_name(parts);
    // A block that long is no revision a person reads: its excess goes before any of the name proper.
    if (name.size() > budget && block_bytes(parts.tags) > REVISION_BLOCK_BYTES) {
        cut_block(parts.tags, std::min(name.size() - budget, block_bytes(parts.tags) - REVISION_BLOCK_BYTES));
        name = format_name(parts);
    }
    // Each cut takes what is over the budget (a little more may come back as a space before the block).
    while (name.size() > budget && !parts.artist_missing) {
        const size_t over = name.size() - budget;
        if (over >= parts.artist.size() + std::string_view("\u2014").size()) {
            parts.artist.clear();
            parts.artist_missing = true;
        } else {
            cut_end(parts.artist, over, 0);
            if (parts.artist.empty()) parts.artist_missing = true;
        }
        name = format_name(parts);
    }
    while (name.size() > budget && text::decode(parts.title).size() > 1) {
        cut_end(parts.title, name.size() - budget, 1);
        name = format_name(parts);
    }
    return name;
}

}  // namespace velmora::naming
