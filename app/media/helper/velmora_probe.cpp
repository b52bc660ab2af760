// velmora-probe: the probe helper. Started by the media library and kept for many probes, it answers each
// request on its standard input (media/probe_protocol.h): a probe with the texts the engine would print for
// that file, a measurement with the file's loudness and peaks. One request at a time: libav's log callback
// is process-wide.
//
// It ends when its input ends, on a malformed request, and as soon as its client goes away (also in the
// middle of a probe that takes long), so that it never outlives the program that started it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "base/eintr.h"
#include "base/files.h"
#include "media/helper/loudness.h"
#include "media/helper/probe_texts.h"
#include "media/probe_protocol.h"

namespace {

namespace protocol = velmora::probe_protocol;
using velmora::retry_eintr;

bool write_all(const std::string& bytes) {
    return velmora::files::write_all(STDOUT_FILENO, bytes);
}

// Ends the process when the other end of its channel is closed (the client ended or gave up on it).
void watch_client() {
    for (;;) {
        pollfd p{STDIN_FILENO, POLLRDHUP, 0};
        int rc = retry_eintr([&] { return poll(&p, 1, -1); });
        if (rc < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) _exit(0);
    }
}

#ifdef VELMORA_PROBE_FAULTS
// Test builds only: a file whose name begins with "hang" or "crash" makes the helper do so.
void act_out_faults(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.rfind("hang", 0) == 0) {
        for (;;) pause();
    }
    if (name.rfind("crash", 0) == 0) raise(SIGSEGV);
}
#endif

std::string figure(const std::optional<double>& v) {
    if (!v) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", *v);
    return buf;
}

std::string loudness_answer(const std::string& path) {
    std::optional<velmora::probe_helper::Measured> m = velmora::probe_helper::measure_loudness(path);
    if (!m) return protocol::message({protocol::LOUDNESS});
    const velmora::media::Envelope& e = m->envelope;
    auto bytes = [](const auto& v) {
        return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
    };
    return protocol::message({protocol::LOUDNESS, figure(m->integrated), figure(m->range),
                              figure(m->sample_peak), figure(m->true_peak), bytes(e.min), bytes(e.max),
                              bytes(e.marks)});
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);  // a client that went away shows as a failed write
    std::thread(watch_client).detach();
    if (!write_all(protocol::message({protocol::HELLO, velmora::probe_helper::libav_build()}))) return 1;

    protocol::Reader reader;
    char buf[65536];
    for (;;) {
        std::optional<std::vector<std::string>> request = reader.next();
        if (!request) {
            if (reader.malformed()) return 2;
            ssize_t n = retry_eintr([&] { return ::read(STDIN_FILENO, buf, sizeof buf); });
            if (n <= 0) return reader.empty() ? 0 : 2;
            reader.feed(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        const std::vector<std::string>& f = *request;
        if (f.size() == 2 && f[0] == protocol::MEASURE && f[1].find('\0') == std::string::npos) {
#ifdef VELMORA_PROBE_FAULTS
            act_out_faults(f[1]);
#endif
            if (!write_all(loudness_answer(f[1]))) return 1;
            continue;
        }
        if (f.size() != 3 || f[0] != protocol::PROBE ||
            (f[1] != protocol::SOURCE_GLOBAL && f[1] != protocol::SOURCE_FIRST_AUDIO) ||
            f[2].find('\0') != std::string::npos)
            return 2;
#ifdef VELMORA_PROBE_FAULTS
        act_out_faults(f[2]);
#endif
        velmora::probe_helper::Texts texts =
            velmora::probe_helper::probe_texts(f[2], f[1] == protocol::SOURCE_FIRST_AUDIO);
        if (!write_all(protocol::message({protocol::TEXTS, texts.out, texts.err}))) return 1;
    }
}
