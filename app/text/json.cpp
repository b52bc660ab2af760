/*
 * Writes JSON values as text and reads them back. dump_to() walks a value recursively and appends
 * to one output string, with strings and real numbers going through their own writers. Reading is
 * a recursive descent over a view of the text: the parse functions share one position, each
 * starting on the first character of its item and leaving the position just after the last. A
 * syntax error throws ParseError from wherever it is found, so no partial value is returned.
 */
#include "text/json.h"

#include "text/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora::json {
namespace {

void put_hex4(unsigned v, std::string& out) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    out += buf;
}

void write_string(std::string_view s, std::string& out) {
    out.push_back('"');
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // The whole run of non-ASCII bytes is handed over in one piece, because cutting it
            // could split a multi-byte character.
            size_t j = i;
            while (j < n && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
            out += text::with_escaped_bytes(s.substr(i, j - i));
            i = j;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    put_hex4(c, out);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void write_double(double d, std::string& out) {
    // JSON has no way to write infinity or NaN, so they become null and do not come back as
    // numbers.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double:
    // 0.1 stays "0.1". A whole number such as 3 comes out as "3" and gets its ".0" below, while
    // "1e+30" already shows that it is real.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, res.ptr - buf);
    out += text;
    // Like the page's own numbers and Python's: a whole real number still shows it is real.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Holds a view of the text, which must outlive the parser. pos_ never passes the end of the text,
// so the substr calls and the subtraction in hex4() stay in range.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Takes exactly one value with optional white space around it; empty text fails in
    // parse_value() as an unexpected end.
    Value parse_document() {
        skip_ws();
        Value v = parse_value(0);
        skip_ws();
        if (pos_ != s_.size()) fail("unexpected text after the value");
        return v;
    }

  private:
    // Bounds the recursion, and so the stack used by nested input. The outermost value has depth
    // 0, so a value inside 512 containers is accepted and one inside 513 is refused.
    static constexpr int MAX_DEPTH = 512;

    [[noreturn]] void fail(const std::string& what) const {
        // The column counts bytes from 1, so a two-byte character before the error moves it by
        // two.
        throw ParseError(what + " at column " + std::to_string(pos_ + 1));
    }

    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect_word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) fail("invalid literal");
        pos_ += w.size();
    }

    Value parse_value(int depth) {
        if (depth > MAX_DEPTH) fail("nesting too deep");
        if (pos_ >= s_.size()) fail("unexpected end of input");
        switch (s_[pos_]) {
            case '{':
                return parse_object(depth);
            case '[':
                return parse_array(depth);
            case '"':
                return Value(parse_string());
            case 't':
                expect_word("true");
                return Value(true);
            case 'f':
                expect_word("false");
                return Value(false);
            case 'n':
                expect_word("null");
                return Value(nullptr);
            default:
                // Whatever starts no other kind of value ends up here too, so a stray character is
                // reported by parse_number() as an invalid value.
                return parse_number();
        }
    }

    Value parse_object(int depth) {
        ++pos_;
        Value obj = Value::object();
        skip_ws();
        if (take('}')) return obj;
        while (true) {
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != '"') fail("expected a member name");
            std::string key = parse_string();
            skip_ws();
            if (!take(':')) fail("expected ':'");
            skip_ws();
            // A repeated member name overwrites the earlier value, so the last one wins.
            obj[key] = parse_value(depth + 1);
            skip_ws();
            if (take('}')) return obj;
            // After a comma the loop demands another member name, which is why {"a": 1,} is
            // refused.
            if (!take(',')) fail("expected ',' or '}'");
        }
    }

    Value parse_array(int depth) {
        ++pos_;
        Value arr = Value::array();
        skip_ws();
        if (take(']')) return arr;
        while (true) {
            skip_ws();
            // There is no check for ']' after a comma, so in [1,] the bracket reaches
            // parse_value() and fails as an invalid value.
            arr.push_back(parse_value(depth + 1));
            skip_ws();
            if (take(']')) return arr;
            if (!take(',')) fail("expected ',' or ']'");
        }
    }

    unsigned hex4() {
        if (s_.size() - pos_ < 4) fail("incomplete \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                fail("invalid \\u escape");
        }
        return v;
    }

    // Called with pos_ on the opening quote, and returns with pos_ after the closing one. Serves
    // both member names and string values.
    std::string parse_string() {
        ++pos_;
        std::string out;
        std::u32string cp(1, U'\0');
        std::string piece;
        while (true) {
            if (pos_ >= s_.size()) fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Line breaks, tabs and other control characters must be written as escapes inside a
            // string, as write_string() does.
            if (c < 0x20) fail("control character in string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t u = hex4();
                    if (u >= 0xD800 && u <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        size_t save = pos_;
                        pos_ += 2;
                        unsigned lo = hex4();
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            // The second escape is not the other half of a pair, so step back and
                            // leave it unread; the first is then judged on its own.
                            pos_ = save;
                        }
                    }
                    // Tested before the surrogate check, so that a code standing for a raw byte
                    // becomes that byte again even if it lies in the surrogate range.
                    if (text::is_escaped_byte(u)) {
                        out.push_back(static_cast<char>(u - text::ESCAPE_BASE));
                    } else if (u >= 0xD800 && u <= 0xDFFF) {
                        fail("lone surrogate in string");
                    } else {
                        cp[0] = u;
                        text::encode_into(cp, piece);
                        out += piece;
                    }
                    break;
                }
                default:
                    fail("invalid escape in string");
            }
        }
    }

    Value parse_number() {
        size_t start = pos_;
        take('-');
        // The cast matters: isdigit() is undefined for the negative values a plain char can hold.
        if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) fail("invalid value");
        // Nothing may follow a leading zero but a fraction or an exponent. In "01" the number ends
        // after the 0, and the caller then fails on the 1.
        if (!take('0')) {
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        bool real = false;
        if (take('.')) {
            real = true;
            if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_])))
                fail("invalid number");
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        if (take('e') || take('E')) {
            real = true;
            if (!take('+')) take('-');
            if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_])))
                fail("invalid number");
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // A number without fraction or exponent stays an integer if it fits in 64 signed bits.
        // 9223372036854775808 is one too large, so it falls through and is read as a double.
        if (!real) {
            std::int64_t i;
            if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last)
                return Value(i);
        }
        double d;
        auto r = std::from_chars(first, last, d);
        // A number beyond the range of double, such as 1e999, is an error rather than infinity.
        if (r.ec != std::errc() || r.ptr != last) fail("number out of range");
        return Value(d);
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

// Appends to out and keeps what it already holds, which lets the recursive calls build one string
// without temporary copies.
void dump_to(const Value& v, std::string& out) {
    switch (v.type()) {
        case Value::value_t::null:
            out += "null";
            break;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        // Kept apart from the signed case because a value above 9223372036854775807 would turn
        // negative if read as int64_t.
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Value::value_t::number_float:
            write_double(v.get<double>(), out);
            break;
        case Value::value_t::string:
            write_string(v.get_ref<const std::string&>(), out);
            break;
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                dump_to(item, out);
            }
            out += ']';
            break;
        }
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                // Names get the same escaping as string values, so a quote or line break in a key
                // still gives valid JSON.
                write_string(key, out);
                out += ": ";
                dump_to(item, out);
            }
            out += '}';
            break;
        }
        default:
            out += "null";
            break;  // binary and discarded values never occur here
    }
}

std::string dump(const Value& v) {
    std::string out;
    dump_to(v, out);
    return out;
}

// Gives the same text as dump() of a string value, quotes included, without building a Value
// first.
std::string quote(std::string_view s) {
    std::string out;
    write_string(s, out);
    return out;
}

Value parse(std::string_view text) {
    return Parser(text).parse_document();
}

}  // namespace velmora::json
