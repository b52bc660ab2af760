// The command-line reader both programs use, as a table: arguments → what was read, or the one-line
// misuse message.
#include "base/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::cmdline {
namespace {

const Option OPTIONS[] = {{"--help"},
                          {"-h"},
                          {"--items"},
                          {"--mode", "MODE", {"folder", "next"}},
                          {"--jobs", "N", {}, true},
                          {"--artist", "TEXT"}};

// What parse() read, in one line: the operands in brackets, then each option given ("help" for --help or
// -h), or "error: <message>".
std::string read(const std::vector<std::string_view>& args) {
    try {
        Parsed p = parse(args, OPTIONS);
        std::string out = "[";
        for (size_t i = 0; i < p.operands().size(); ++i) out += (i ? "|" : "") + std::string(p.operands()[i]);
        out += "]";
        if (p.has("--help", {"-h"})) out += " help";
        if (p.has("--items")) out += " items";
        if (auto mode = p.value("--mode")) out += " mode=" + std::string(*mode);
        if (auto jobs = p.count("--jobs")) out += " jobs=" + std::to_string(*jobs);
        if (auto artist = p.value("--artist")) out += " artist=" + std::string(*artist);
        return out;
    } catch (const UsageError& e) {
        return std::string("error: ") + e.what();
    }
}

struct Case {
    std::vector<std::string_view> args;
    std::string expected;
};

const Case CASES[] = {
    {{}, "[]"},
    {{"a.wav", "--items", "b.wav"}, "[a.wav|b.wav] items"},
    {{"-h"}, "[] help"},
    {{"x", "--help"}, "[x] help"},
    {{"--mode", "folder", "x"}, "[x] mode=folder"},
    {{"--mode=next"}, "[] mode=next"},
    {{"--mode", "next", "--mode=folder"}, "[] mode=folder"},  // the last one counts
    {{"--", "--help", "-x"}, "[--help|-x]"},                  // "--" ends the options
    {{"-", ""}, "[-|]"},                                      // "-" and "" are operands
    {{"--artist", "--items"}, "[] artist=--items"},           // a value may begin with "-"
    {{"--artist=a=b"}, "[] artist=a=b"},
    {{"--artist="}, "[] artist="},
    {{"--jobs", "0"}, "[] jobs=0"},
    {{"--jobs=007"}, "[] jobs=7"},
    {{"--jobs", "99999999999999999999"}, "[] jobs=4294967295"},  // too large: the largest
    {{"--frob"}, "error: unknown option '--frob'"},
    {{"-x"}, "error: unknown option '-x'"},
    {{"-h=1"}, "error: unknown option '-h=1'"},  // only long options take "=value"
    {{"--help=yes"}, "error: option '--help' takes no value"},
    {{"x", "--mode"}, "error: option '--mode' needs a value (folder or next)"},
    {{"--artist"}, "error: option '--artist' needs a value (TEXT)"},
    {{"--mode", "FOLDER"}, "error: invalid value 'FOLDER' for --mode (choose folder or next)"},
    {{"--jobs", "2x"}, "error: invalid value '2x' for --jobs (a whole number, 0 or more)"},
    {{"--jobs="}, "error: invalid value '' for --jobs (a whole number, 0 or more)"},
    {{"--jobs", "-1"}, "error: invalid value '-1' for --jobs (a whole number, 0 or more)"},
};

TEST(Cmdline, ArgumentsAsRead) {
    ASSERT_GT(std::size(CASES), 0u);
    for (const Case& c : CASES) {
        std::string args;
        for (std::string_view a : c.args) args += " '" + std::string(a) + "'";
        EXPECT_EQ(read(c.args), c.expected) << "arguments:" << args;
    }
}

}  // namespace
}  // namespace velmora::cmdline
