/*
 * Splits a written filter at its last parentheses and rewrites each pattern so that a
 * case-sensitive match takes ASCII letters in either case.
 */
#include "window/file_filter.h"

#include "text/text.h"

namespace velmora {
namespace {

// ASCII only and independent of the locale, so the bytes of UTF-8 text pass unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string any_case(std::string_view pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    for (char c : pattern) {
        // Only letters differ between the two cases: "*.mp3" becomes "*.[mM][pP]3".
        if (lower(c) != upper(c)) {
            out += '[';
            out += lower(c);
            out += upper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

FileFilter parse_file_filter(std::string_view text) {
    // Searched from the end, so "Audio (raw) (*.wav)" keeps "Audio (raw)" as its label.
    size_t open = text.rfind('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return {std::string(text::trim_blanks(text)), {"*"}};
    }
    FileFilter filter{std::string(text::trim_blanks(text.substr(0, open))), {}};
    std::string_view list = text.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        size_t semi = list.find(';');
        std::string_view one = text::trim_blanks(list.substr(0, semi));
        if (!one.empty()) filter.patterns.push_back(any_case(one));
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    }
    // A GTK filter without patterns would match nothing; "Any ()" shows everything instead.
    if (filter.patterns.empty()) filter.patterns.push_back("*");
    return filter;
}

}  // namespace velmora
