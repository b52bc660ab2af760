// The open dialog's filters, from their written form "Label (*.a;*.b)" to what a Linux file chooser needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct FileFilter {
    std::string label;                  // "Audio files"
    std::vector<std::string> patterns;  // shell patterns on the base name
};

// The label before the parentheses, and the patterns inside them (split on ';', blanks trimmed). Patterns
// match letters in any case ("*.wav" -> "*.[wW][aA][vV]"): file choosers here compare names exactly,
// while the filters are written for systems that do not. "*.*" becomes "*": here it would hide every name
// without a dot, where it is meant as "all files". Text without parentheses is a label that shows every
// file.
FileFilter parse_file_filter(std::string_view text);

}  // namespace velmora
