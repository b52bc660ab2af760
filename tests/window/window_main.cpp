// The window tests' entry: one Xvfb for the test process.
#include <gtest/gtest.h>

#include "xvfb.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new velmora::testing::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
