#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/deadline.h"
#include "base/eintr.h"
#include "base/oserror.h"

namespace velmora::process {

Stream::Stream(const std::vector<std::string>& argv, StreamOptions options)
    : options_(std::move(options)),
      child_(Child::start(argv, true, options_.pass)),
      err_split_(options_.max_line),
      out_split_(options_.max_line) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw_errno(argv[0]);
    wake_r_ = Fd(p[0]);
    wake_w_ = Fd(p[1]);
    reader_ = std::thread(&Stream::read_errors, this, child_.err().get(), wake_r_.get());
}

Stream::~Stream() {
    if (!child_.reaped()) {
        child_.signal(SIGKILL);
        try {
            child_.wait();
        } catch (...) {
            // The Child's own destructor tries once more; the reader is told to stop either way.
        }
    }
    stop_reader();
}

void Stream::read_errors(int fd, int wake) {
    LineSplitter& split = err_split_;
    auto keep = [this](std::string line) {
        if (options_.error_line) {
            options_.error_line(std::move(line));
        } else {
            err_lines_.push_back(std::move(line));
        }
    };
    char buf[65536];
    bool draining = false;
    try {
        for (;;) {
            if (!draining) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                if (retry_eintr([&] { return poll(fds, 2, -1); }) < 0) break;
                if (fds[1].revents != 0) {
                    // The child is gone: read what it left in the pipe, without waiting for more.
                    draining = true;
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                } else if (fds[0].revents == 0) {
                    continue;
                }
            }
            ssize_t n = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
            if (n <= 0) break;  // the end, nothing more while draining, or a read error
            split.feed(std::string_view(buf, static_cast<size_t>(n)), keep);
        }
        split.finish(keep);
    } catch (...) {
        // Out of memory: the lines collected so far stand.
    }
}

void Stream::stop_reader() noexcept {
    if (!reader_.joinable()) return;
    char c = 1;
    retry_eintr([&] { return ::write(wake_w_.get(), &c, 1); });
    reader_.join();
}

bool Stream::read_out(int timeout_ms) {
    pollfd p{child_.out().get(), POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc == 0 || (rc < 0 && errno == EINTR)) return false;  // nothing yet: the caller asks again in time
    if (rc < 0) throw_errno(child_.program());
    auto keep = [this](std::string line) { out_pending_.push_back(std::move(line)); };
    char buf[4096];
    ssize_t n = retry_eintr([&] { return ::read(child_.out().get(), buf, sizeof buf); });
    if (n < 0) throw_errno(child_.program());
    if (n > 0) {
        out_split_.feed(std::string_view(buf, static_cast<size_t>(n)), keep);
    } else {
        out_ended_ = true;
        out_split_.finish(keep);
    }
    return true;
}

std::optional<std::string> Stream::next_line() {
    while (out_pending_.empty()) {
        if (out_ended_) return std::nullopt;
        read_out(-1);
    }
    std::string line = std::move(out_pending_.front());
    out_pending_.pop_front();
    return line;
}

std::optional<std::string> Stream::next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_pending_.empty()) {
        if (out_ended_) return std::nullopt;
        read_out(ms_left(deadline));
        // A child that writes without ever ending its line must not hold the caller past its limit.
        if (out_pending_.empty() && !out_ended_ && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
    std::string line = std::move(out_pending_.front());
    out_pending_.pop_front();
    return line;
}

void Stream::stop_reading() noexcept {
    child_.out().reset();
    out_pending_.clear();
    out_ended_ = true;
}

std::vector<std::string> Stream::error_lines() {
    child_.wait();
    stop_reader();
    return err_lines_;
}

}  // namespace velmora::process
