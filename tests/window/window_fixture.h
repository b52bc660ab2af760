// Running a real window in a test: the window on the test's main thread, a driver on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "child.h"
#include "fake_host.h"
#include "support/media_support.h"
#include "window/glib_util.h"
#include "window/gtk_window.h"
#include "window/webkit_env.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string test_page(const std::string& name) {
    return std::string(VELMORA_WINDOW_PAGES) + "/" + name;
}

// The product's window settings, with WebKit prepared as the program prepares it.
inline WindowSettings test_settings() {
    static const WebKitEnvironment env = prepare_webkit_environment();
    WindowSettings settings;
    settings.title = "VELMORA window test";
    settings.sandbox = env.sandbox;
    return settings;
}

// Opens `page` over `host` and runs the window on this thread while `driver` runs on its own; the window
// is closed (as the user would) when the driver returns, and destroyed before this returns. `attach` is
// told of the window before it runs (the host's way to its dialogs); `after` once it has closed, before
// it is destroyed.
inline void run_window_over(Host& host, const std::string& page,
                            const std::function<void(WebWindow&)>& attach,
                            const std::function<void(WebWindow&)>& driver,
                            const WindowSettings& settings = test_settings(),
                            const std::function<void(WebWindow&)>& after = {}) {
    WebWindow window(settings, page, host);
    attach(window);
    std::thread thread([&] {
        driver(window);
        window.close();
    });
    window.run();
    thread.join();
    if (after) after(window);
}

// The same over the fake host, whose "pick_files" may reach the window through host.page.
inline void run_window(FakeHost& host, const std::string& page, const std::function<void(WebWindow&)>& driver,
                       const WindowSettings& settings = test_settings()) {
    run_window_over(
        host, page, [&](WebWindow& window) { host.page = &window; }, driver, settings);
}

// The id of the first visible X window whose name matches `pattern` (a regular expression), waiting for
// it to appear (a minute at most: a guard against a hang); empty when none did.
inline std::string find_x_window(const std::string& pattern) {
    for (int i = 0; i < 600; ++i) {
        std::string ids = xdotool({"search", "--onlyvisible", "--name", pattern});
        if (!ids.empty()) return ids.substr(0, ids.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// Runs `fn` on the window's thread and returns its result; fails the test when the window's thread does not
// get to it within a minute (it is stuck).
template <class F>
auto on_main(F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    glib::invoke_on_main([task] { (*task)(); });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("the window's thread is stuck");
    return result.get();
}

}  // namespace velmora::testing
