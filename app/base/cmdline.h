// Command-line options as both programs read them: GNU style long options ("--mode folder",
// "--mode=folder"), short ones ("-h"), options anywhere among the operands, "--" ending the options and
// "-" standing for itself. Anything else that begins with "-" is an unknown option.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::cmdline {

struct Option {
    std::string_view name;                       // "--mode", "-h"
    std::string_view value_name = {};            // "MODE" when the option takes a value; empty for a flag
    std::vector<std::string_view> choices = {};  // the values allowed; empty: any value
    bool count = false;  // the value is a whole number, 0 or more, in decimal digits (see count())
};

// One misuse of the command line; the message is one line, written for the person who typed it.
class UsageError : public Error {
  public:
    using Error::Error;
};

class Parsed {
  public:
    // True when the flag was given (under `name` or any of `aliases`).
    bool has(std::string_view name, std::initializer_list<std::string_view> aliases = {}) const;
    // The option's last value, when given.
    std::optional<std::string_view> value(std::string_view name) const;
    // The last value of a `count` option, when given; a number too large for the type is its largest.
    std::optional<unsigned> count(std::string_view name) const;
    // The operands, in order, without the options and without "--".
    const std::vector<std::string_view>& operands() const { return operands_; }

  private:
    friend Parsed parse(std::span<const std::string_view>, std::span<const Option>);
    std::vector<std::pair<std::string_view, std::string_view>> given_;  // option name, value ("" for flags)
    std::vector<std::string_view> operands_;
};

// Reads `args` (the program's or a command's arguments, without its own name) against `options`. Throws
// UsageError for an unknown option, a missing or unexpected value, a value outside an option's choices, or
// a `count` option's value that is not a whole number.
// The parsed views point into `args` and `options`, which must outlive the result.
Parsed parse(std::span<const std::string_view> args, std::span<const Option> options);

}  // namespace velmora::cmdline
