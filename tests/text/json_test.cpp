/*
 * Checks how JSON text is written and read back, above all that strings holding bytes outside
 * UTF-8 survive: such a byte travels as an escaped surrogate.
 */
#include "text/json.h"

#include <gtest/gtest.h>

namespace velmora::json {
namespace {

TEST(Dump, EscapesOnlyWhatItMust) {
    std::string msg = "say \"hi\" \\ \b\f\n\r\t\x01\x1f\x7f \u2028\u2029 Песня";
    EXPECT_EQ(quote(msg), "\"say \\\"hi\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u001f\x7f \u2028\u2029 Песня\"");
}

TEST(Dump, UndecodableBytesBecomeSurrogateEscapes) {
    EXPECT_EQ(quote("a\xff\xc3\xa9\xe2\x82"), "\"a\\udcff\u00e9\\udce2\\udc82\"");
}

TEST(Dump, SeparatorsAndKeyOrder) {
    Value v = Value::object();
    v["count"] = 3;
    v["where"] = "the MP3 folder";
    v["list"] = Value::array({1, true, nullptr});
    v["duration"] = 205.48;
    v["whole"] = 3600.0;
    EXPECT_EQ(
        dump(v),
        "{\"count\": 3, \"where\": \"the MP3 folder\", \"list\": [1, true, null], \"duration\": 205.48, "
        "\"whole\": 3600.0}");
}

TEST(Parse, RoundTripsBytesThroughSurrogateEscapes) {
    Value v = parse("{\"file\": \"a\\udcffb\\u00e9\\ud83c\\udfb5\"}");
    // The literal is split because b is a hex digit and would join the \xff escape.
    EXPECT_EQ(v["file"].get<std::string>(),
              "a\xff"
              "b\u00e9\U0001f3b5");
    EXPECT_EQ(dump(v), "{\"file\": \"a\\udcffb\u00e9\U0001f3b5\"}");
}

TEST(Parse, RejectsBadInputWithAPlace) {
    for (std::string bad : {"", "{", "{\"a\" 1}", "[1,]", "\"\\ud800\"", "\"a\nb\"", "01", "1 2", "tru"}) {
        EXPECT_THROW(parse(bad), ParseError) << bad;
    }
    try {
        parse("[1, 2,, 3]");
        FAIL();
    } catch (const ParseError& e) {
        // Columns count from 1: the second comma is the seventh character.
        EXPECT_STREQ(e.what(), "invalid value at column 7");
    }
}

}  // namespace
}  // namespace velmora::json
