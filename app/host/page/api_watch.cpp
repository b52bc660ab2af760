// The host object's watched folder: its dialog (the folder kept in the settings), one watch at a time on
// a thread of the host's own, its stop, "Convert what is there now", and what arrived while it was off.
#include "host/log.h"
#include "host/page/api.h"
#include "host/page/api_testing.h"

namespace velmora {

std::shared_ptr<WatchSession> Api::current_watch() const {
    MutexLock lock(mu_);
    return watch_;
}

std::optional<std::string> Api::pick_watch_folder() {
    std::optional<std::string> chosen = choose_one_folder(
        settings_.watch_folder(),
        [this](const std::string& start) { return window_->open_watch_folder(start); },
        [this](const std::string& folder) { settings_.set_watch_folder(folder); });
    if (chosen) {
        // Watched from now on, also when the settings could not keep it.
        MutexLock lock(watch_mu_);
        watch_folder_ = *chosen;
    }
    return chosen;
}

std::string Api::watch_start(WatchChoices choices) {
    MutexLock serial(watch_mu_);
    choices.folder = watch_folder_.empty() ? settings_.watch_folder() : watch_folder_;
    if (choices.folder.empty()) throw Error("No folder to watch has been chosen");
    choices.settle = watch_settle_;
    end_watch();
    WatchServices services{engine_, desktop_, [this](std::string_view function, json::Value args) {
                               _js(function, std::move(args));
                           }};
    std::shared_ptr<WatchSession> session;
    try {
        session = std::make_shared<WatchSession>(std::move(services), choices);
    } catch (const JournalError& e) {
        desktop_.notify(NOT_STARTED, e.what());
        throw;
    }
    {
        MutexLock lock(mu_);
        watch_ = session;
    }
    batch_threads_.start([session] { session->run(); });
    return choices.folder;
}

bool Api::watch_stop() {
    MutexLock serial(watch_mu_);
    end_watch();
    return true;
}

void Api::end_watch() {
    std::shared_ptr<WatchSession> watch = current_watch();
    if (!watch) return;
    watch->stop();
    watch->wait(start_wait_);
}

bool Api::watch_existing() {
    std::shared_ptr<WatchSession> watch = current_watch();
    if (!watch || !watch->failure().empty() || watch->wait(std::chrono::milliseconds(0))) return false;
    watch->take_existing();
    return true;
}

std::optional<size_t> Api::watch_offered() {
    std::shared_ptr<WatchSession> watch = current_watch();
    if (!watch || !watch->failure().empty() || watch->wait(std::chrono::milliseconds(0))) return std::nullopt;
    return watch->take_offered();
}

}  // namespace velmora

namespace velmora {

void set_watch_settle_for_tests(Api& api, std::chrono::milliseconds settle) {
    api.watch_settle_ = settle;
}

}  // namespace velmora
