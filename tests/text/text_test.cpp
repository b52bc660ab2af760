#include "text/text.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora::text {
namespace {

TEST(Decode, AnyBytesRoundTrip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        // Two bytes in three are drawn from 0x80 to 0xff, so broken and multi-byte sequences come
        // up often; the rest may take any value, NUL included.
        for (char& c : bytes) c = static_cast<char>(rng() % 3 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        EXPECT_EQ(encode(decode(bytes)), bytes);
    }
}

TEST(Decode, IllFormedBytesBecomeStandIns) {
    struct Case {
        std::string in;
        std::u32string out;
    } cases[] = {
        {"a\xff"
         "b",
         U"a\xdcff"
         "b"},
        {"\xc3\xa9", U"\u00e9"},
        {"\xe2\x82", U"\xdce2\xdc82"},                      // truncated sequence
        {"\xed\xa0\x80", U"\xdced\xdca0\xdc80"},            // encoded surrogate
        {"\xc0\xaf", U"\xdcc0\xdcaf"},                      // overlong
        {"\xf4\x90\x80\x80", U"\xdcf4\xdc90\xdc80\xdc80"},  // beyond U+10FFFF
        {"\xf0\x9f\x8e\xb5", U"\U0001f3b5"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(Decode, StrictAndLossy) {
    EXPECT_TRUE(decode_strict("Песня").has_value());
    EXPECT_FALSE(decode_strict("a\xff").has_value());
    // One replacement character per maximal ill-formed subpart.
    EXPECT_EQ(to_valid_utf8("a\xe2\x82"
                            "b\xff\xfe"),
              "a\ufffd"
              "b\ufffd\ufffd");
    EXPECT_EQ(to_valid_utf8("\xf0\x9f\x8e"), "\ufffd");
}

TEST(Classes, WordCharactersByGeneralCategory) {
    for (char32_t c :
         {U'a', U'Z', U'5', U'_', U'я', U'ß', U'\u02b0', U'\u05d0', U'\u0663', U'\u2163', U'\u00b2'})
        EXPECT_TRUE(is_word(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'.', U'(', U'\u0301', U'\u00a0', U'\u2014', U'\U0001f3b5', char32_t(0xdcff)})
        EXPECT_FALSE(is_word(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Lower, FullUnicodeLowerCasingKeepsBytes) {
    EXPECT_EQ(lower("ARTIST"), "artist");
    EXPECT_EQ(lower("İ"), "i\u0307");
    EXPECT_EQ(lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(lower("АРТИСТ\xff"), "артист\xff");
}

}  // namespace
}  // namespace velmora::text

namespace velmora::text {
namespace {

// matches_letter takes short cuts past the Unicode tables; they must agree with the rule itself for every
// character and every letter that a revision word or an audio extension holds.
TEST(CaseRule, ShortCutsAgreeWithTheRuleForAllOfUnicode) {
    const std::u32string letters = U"abcdefghijklmnopqrstuvwxyz0123456789абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    for (char32_t letter : letters) {
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Dotless i (U+0131) and long s (U+017F) are lower case already, so simple lowering
            // leaves them alone and the rule adds them by hand.
            bool rule =
                simple_lower(c) == letter || (c == 0x131 && letter == U'i') || (c == 0x17F && letter == U's');
            // About 77 million pairs are compared, so only a mismatch reaches the test framework,
            // and the first one ends the test.
            if (matches_letter(c, letter) != rule) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " vs U+"
                              << static_cast<unsigned>(letter);
                return;
            }
        }
    }
}

}  // namespace
// ffmpeg takes a name before a colon as a protocol and a lone "-" as a standard stream, so such
// paths get "./" in front. Those starting with "/", "./" or "../" stay as they are; "..file:a.wav"
// has no slash after its dots and is prefixed.
TEST(Paths, WhatTheEngineReadsAsAFileIsTheFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"file:Band - Real.wav", "./file:Band - Real.wav"},
        {"pipe:x.wav", "./pipe:x.wav"},
        {"Live: Berlin/a.wav", "./Live: Berlin/a.wav"},
        {"subfile,,0,10,:a.wav", "./subfile,,0,10,:a.wav"},
        {"a/b:c.wav", "./a/b:c.wav"},
        {"-", "./-"},
        {"a.wav", "a.wav"},
        {"-x.wav", "-x.wav"},
        {"./file:a.wav", "./file:a.wav"},
        {"../file:a.wav", "../file:a.wav"},
        {"..file:a.wav", "./..file:a.wav"},
        {"/music/file:a.wav", "/music/file:a.wav"},
        {"", ""},
    };
    for (const auto& [path, engine] : cases) EXPECT_EQ(paths::for_engine(path), engine) << path;
}

}  // namespace velmora::text
