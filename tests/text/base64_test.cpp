/*
 * Checks the base64 codec on known pairs, on all byte values and on malformed text, for which
 * decode must give no value.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

namespace velmora::base64 {
namespace {

TEST(Base64, TheStandardsVectorsBothWays) {
    struct Case {
        std::string bytes, text;
    };
    // The last case passes its length, since a plain literal would end at the leading NUL.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                          Case{std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="}}) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, AnythingElseIsRefused) {
    // Leftover bits must be zero too: in "Zh==" the h is 33, whose low four bits are 0001.
    for (std::string text :
         {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=", "=Zg=", "Zg==Zg==", "Zm-v"}) {
        EXPECT_FALSE(decode(text)) << text;
    }
}

}  // namespace
}  // namespace velmora::base64
