// An X server of the test process's own (Xvfb), so that each window test runs on a display of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child.h"

namespace velmora::testing {

class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
        server_ =
            std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                             "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                    true);
        std::string number = server_->read_line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        // No D-Bus session here: keep GSettings from trying dconf.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<Child> server_;
};

}  // namespace velmora::testing
