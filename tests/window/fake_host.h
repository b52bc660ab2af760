// A host that records what the window hands it and answers from a table, for the window tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/page/host.h"
#include "host/page/page.h"
#include "host/page/page_operations.h"
#include "text/json.h"

namespace velmora::testing {

class FakeHost final : public Host {
  public:
    struct Call {
        std::string op;
        json::Value args;
        std::thread::id thread;
    };
    using Op = std::function<json::Value(const json::Value& args)>;

    // What an operation does; set before the window runs. An operation without an entry answers
    // {"op": op, "args": args}. The page's test scripts report through "reveal" (see report()).
    std::map<std::string, Op> ops;
    // The window, for operations that use it (the open dialog); set by the test harness.
    Page* page = nullptr;
    // The operations the page may call: the host object's own table unless a test changes it (before the
    // window is made).
    std::vector<std::string_view> operation_names{page_operation_names().begin(),
                                                  page_operation_names().end()};

    // The files behind the tokens the page may play (Host::media_file); set before the window runs.
    std::map<std::string, std::string, std::less<>> media;
    // Or, when set, where they come from (the real host object's).
    std::function<std::optional<std::string>(std::string_view)> media_from;

    std::span<const std::string_view> operations() const override { return operation_names; }
    std::optional<std::string> media_file(std::string_view token) override {
        if (media_from) return media_from(token);
        auto it = media.find(token);
        if (it == media.end()) return std::nullopt;
        return it->second;
    }
    json::Value call(std::string_view op, const json::Value& args) override {
        record([&] { calls_.push_back({std::string(op), args, std::this_thread::get_id()}); });
        auto it = ops.find(std::string(op));
        if (it != ops.end()) return it->second(args);
        return {{"op", op}, {"args", args}};
    }
    void on_drop(std::vector<std::string> paths) override {
        json::Value list(paths);
        record([&] { drops_.push_back({"drop", list, std::this_thread::get_id()}); });
    }
    void shutdown() override {
        record([&] { ++shutdowns_; });
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<Call> drops() const {
        std::lock_guard lock(mu_);
        return drops_;
    }
    int shutdowns() const {
        std::lock_guard lock(mu_);
        return shutdowns_;
    }

    // Waits (at most `limit`, a guard against a hang, not a measure) until `ready` holds.
    bool wait_until(const std::function<bool()>& ready,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            lock.unlock();
            bool ok = ready();
            lock.lock();
            return ok;
        });
    }
    // The first argument of the `n`th "reveal" call (from 1), waiting for it; null when none came.
    json::Value report(size_t n = 1) {
        json::Value found;
        wait_until([&] {
            size_t seen = 0;
            for (const Call& c : calls())
                if (c.op == "reveal" && ++seen == n) {
                    found = c.args.empty() ? json::Value() : c.args[0];
                    return true;
                }
            return false;
        });
        return found;
    }
    // Wakes waiters whose condition depends on something outside the host.
    void poke() { cv_.notify_all(); }

  private:
    template <class F>
    void record(F change) {
        {
            std::lock_guard lock(mu_);
            change();
        }
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    std::vector<Call> drops_;
    int shutdowns_ = 0;
};

}  // namespace velmora::testing
