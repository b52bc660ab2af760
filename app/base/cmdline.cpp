/*
 * Sorts the arguments in one pass from left to right into operands and option-value pairs,
 * checking a value against its option's rules before storing it. The queries scan those pairs
 * afterwards, so repeated options are all kept and the query decides which one counts. Because
 * digits are checked during the pass, the numeric query converts without checking again.
 */
#include "base/cmdline.h"

#include <algorithm>
#include <climits>

namespace velmora::cmdline {
namespace {

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Three choices read "a, b or c": the separator before the last one is " or ", and a single choice
// gets none.
std::string choices_text(const Option& option) {
    std::string text;
    for (size_t i = 0; i < option.choices.size(); ++i) {
        if (i) text += i + 1 == option.choices.size() ? " or " : ", ";
        text += option.choices[i];
    }
    return text;
}

}  // namespace

// Two spellings of one flag are separate options, each stored under its own name, so the caller
// has to list the others as aliases.
bool Parsed::has(std::string_view name, std::initializer_list<std::string_view> aliases) const {
    return std::any_of(given_.begin(), given_.end(), [&](const auto& g) {
        return g.first == name || std::find(aliases.begin(), aliases.end(), g.first) != aliases.end();
    });
}

std::optional<std::string_view> Parsed::value(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [option, value] : given_)
        if (option == name) found = value;
    return found;
}

std::optional<unsigned> Parsed::count(std::string_view name) const {
    std::optional<std::string_view> text = value(name);
    if (!text) return std::nullopt;
    unsigned n = 0;
    for (char c : *text) {
        unsigned digit = static_cast<unsigned>(c - '0');
        // The limit is tested before multiplying, so n never wraps. With a 32-bit unsigned,
        // 429496729 followed by 5 gives 4294967295, while followed by 6 it exceeds the limit of
        // 428949672 tens plus rest and sticks at UINT_MAX for all later digits.
        n = n > (UINT_MAX - digit) / 10 ? UINT_MAX : n * 10 + digit;
    }
    return n;
}

Parsed parse(std::span<const std::string_view> args, std::span<const Option> options) {
    Parsed parsed;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" names its value in the same argument.
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only long options split, and at the first "=", so "--name=a=b" has the value "a=b".
        // "--name=" gives an empty value, which is not the same as a missing one.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        auto option =
            std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
        if (option == options.end()) throw UsageError("unknown option " + quoted(name));
        if (option->value_name.empty()) {
            if (inline_value) throw UsageError("option " + quoted(name) + " takes no value");
            parsed.given_.emplace_back(option->name, std::string_view());
            continue;
        }
        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even "--" or another option's
            // name; advancing i keeps it from being read again.
            value = args[++i];
        } else {
            std::string wanted =
                option->choices.empty() ? std::string(option->value_name) : choices_text(*option);
            throw UsageError("option " + quoted(name) + " needs a value (" + wanted + ")");
        }
        if (!option->choices.empty() &&
            std::find(option->choices.begin(), option->choices.end(), value) == option->choices.end())
            throw UsageError("invalid value " + quoted(value) + " for " + std::string(name) + " (choose " +
                             choices_text(*option) + ")");
        if (option->count && (value.empty() || !std::all_of(value.begin(), value.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; })))
            throw UsageError("invalid value " + quoted(value) + " for " + std::string(name) +
                             " (a whole number, 0 or more)");
        parsed.given_.emplace_back(option->name, value);
    }
    return parsed;
}

}  // namespace velmora::cmdline
