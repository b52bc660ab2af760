// An X server of the test process's own (Xvfb), so that each window test runs on a display of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "child.h"

namespace velmora::testing {

class XvfbEnvironment : public ::testing::Environment {
  public:
    // `screen`: Xvfb's screen 0, WIDTHxHEIGHTxDEPTH.
    explicit XvfbEnvironment(std::string screen = "1280x1024x24") : screen_(std::move(screen)) {}

    void SetUp() override {
        // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
        server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                   screen_, "-nolisten", "tcp", "-noreset"},
                                          true);
        std::string number = server_->read_line();
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        // No D-Bus session here: keep GSettings from trying dconf.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // A home of the test's own: whatever GTK and its libraries keep (recent files, caches) goes there.
        std::string home = (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(home.data()), nullptr);
        home_ = home;
        ::setenv("HOME", home.c_str(), 1);
        for (const char* xdg : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            ::unsetenv(xdg);
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

  private:
    std::string screen_;
    std::unique_ptr<Child> server_;
    std::string home_;
};

}  // namespace velmora::testing
