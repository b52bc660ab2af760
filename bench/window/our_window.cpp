// The program's own start-up and window (run_window_and_exit, as main uses it) with a host that reports
// the page's first call and ends the process.
//   our_window PAGE
#include <cstdlib>

#include "host/page/host.h"
#include "host/page/page_operations.h"
#include "measure.h"
#include "window/startup.h"

namespace {

class FirstCall final : public velmora::Host {
  public:
    velmora::json::Value call(std::string_view, const velmora::json::Value&) override {
        velmora::bench::report_first_call();
        std::_Exit(0);
    }
    std::span<const std::string_view> operations() const override { return velmora::page_operation_names(); }
    void on_drop(std::vector<std::string>) override {}
    void shutdown() override {}
};

}  // namespace

int main(int, char** argv) {
    auto* host = new FirstCall();
    velmora::run_window_and_exit(argv[1], {}, *host, {});
}
