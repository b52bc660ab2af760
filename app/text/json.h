// JSON text in the one format the page and the command-line tool speak.
//
// Writing: members separated by ", ", keys followed by ": ", keys in insertion order, characters outside
// ASCII written as themselves; only the double quote, the backslash and U+0000 to U+001F are escaped
// (\b \f \n \r \t, the others as \u00xx in lower-case hex), so U+007F, U+2028 and U+2029 stand as
// themselves. A byte that is not part of valid UTF-8 (a Linux file name may hold any bytes) is written as
// the lone surrogate escape \udcXX, which a page keeps as it is and sends back unchanged.
//
// Reading: strict JSON, except that the escapes \udc80 to \udcff standing alone become the bytes 0x80 to
// 0xff again, so a path makes the round trip through the page byte for byte.
//
// All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::json {

using Value = nlohmann::ordered_json;

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value as JSON text in the format above.
std::string dump(const Value& value);
void dump_to(const Value& value, std::string& out);

// One string as a JSON string literal, quotes included.
std::string quote(std::string_view s);

// Parses one JSON text; raises ParseError with a message that says what is wrong and where.
Value parse(std::string_view text);

}  // namespace velmora::json
