// The program's start-up and window with a host whose calls never end, for the closing test.
//   fake_app PAGE MARKER_DIR
// Writes MARKER_DIR/started when the page calls start (which then never returns), MARKER_DIR/shutdown
// when the window asks the host to stop.
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "host/page/host.h"
#include "host/page/page_operations.h"
#include "window/startup.h"

namespace {

class StuckHost final : public velmora::Host {
  public:
    explicit StuckHost(std::string dir) : dir_(std::move(dir)) {}
    velmora::json::Value call(std::string_view op, const velmora::json::Value&) override {
        if (op == "start") {
            std::ofstream(dir_ + "/started") << "started\n";
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return nullptr;
    }
    std::span<const std::string_view> operations() const override { return velmora::page_operation_names(); }
    void on_drop(std::vector<std::string>) override {}
    void shutdown() override { std::ofstream(dir_ + "/shutdown") << "shutdown\n"; }

  private:
    std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fake_app PAGE MARKER_DIR\n";
        return 2;
    }
    auto* host = new StuckHost(argv[2]);
    velmora::run_window_and_exit(argv[1], {}, *host, {});
}
