// Test support for the media engine and child processes: temporary folders, environment overrides, real
// ffmpeg runs on tiny generated audio, and the checks that no child or descriptor outlives a call.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "media/engine.h"
#include "media/engine_testing.h"
#include "media/probe_helper_testing.h"
#include "support/temp_dir.h"
#include "text/json.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string fake(const std::string& name) {
    return std::string(VELMORA_FAKES) + "/" + name;
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    ~EnvVar() { apply(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    void apply(const std::optional<std::string>& v) {
        if (v) {
            setenv(name_.c_str(), v->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& bytes = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The file's bytes; what could be read of them when reading fails (a /proc file of a process that ends
// meanwhile; libstdc++'s streams raise on such a read instead), nothing for a file that cannot be opened.
inline std::string read_bytes(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return out;
}

// Runs ffmpeg quietly; fails the test with its error output when it fails.
inline void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"});
    process::Result r = process::run(args, std::chrono::seconds(120));
    ASSERT_EQ(r.status, 0) << r.err;
}

// ffprobe's JSON description (format and streams) of a file.
inline json::Value ffprobe(const std::string& path) {
    process::Result r = process::run(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path},
        std::chrono::seconds(60));
    if (r.status != 0) throw std::runtime_error("ffprobe failed: " + r.err);
    return json::parse(r.out);
}

// The numbers of our open descriptors.
inline std::vector<int> open_fds() {
    std::vector<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoi(e.path().filename()));
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The processes whose parent is `parent`, running or not, as /proc tells.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_bytes(e.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
}

// True when this process has no child at all, running or zombie.
inline bool no_children() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Every entry under `dir`, by its path relative to `dir`, with what it holds, links not followed (so a
// link loop or a pipe is looked at, never entered or opened): "file " and a regular file's bytes,
// "link to " and a link's target, "folder", "pipe", "socket" or "other".
inline std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& prefix = "") {
    std::map<std::string, std::string> state;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return state;
    while (dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name, rel = prefix + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            state[rel] = "link to " + fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            state[rel] = "file " + read_bytes(path);
        } else if (S_ISDIR(st.st_mode)) {
            state[rel] = "folder";
            state.merge(snapshot(path, rel + "/"));
        } else if (S_ISFIFO(st.st_mode)) {
            state[rel] = "pipe";
        } else if (S_ISSOCK(st.st_mode)) {
            state[rel] = "socket";
        } else {
            state[rel] = "other";
        }
    }
    return state;
}

// Changes the working directory for the life of the object.
class WorkingDir {
  public:
    explicit WorkingDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDir() { fs::current_path(old_); }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    fs::path old_;
};

inline void make_executable(const std::string& path, const std::string& script) {
    write_file(path, script);
    chmod(path.c_str(), 0755);
}

// Runs `body` in a forked child whose user is "nobody" (tests run as root, whom permissions do not stop);
// the child's exit status.
template <class Body>
int as_nobody(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            try {
                code = body();
            } catch (...) {
                code = 98;
            }
        }
        _exit(code);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// What an MP3 file holds, read from its bytes: a result cut short anywhere ends inside a frame or holds
// fewer frames than its source's length needs (the header the encoder writes first says the full length
// either way, so a reader that trusts it sees nothing wrong).

struct Mp3Bytes {
    int id3_version = -1;          // major version of the ID3v2 tag at the start
    std::set<std::string> frames;  // ID3v2 frame identifiers
    std::set<int> bitrates;        // kbit/s of every MPEG audio frame
    size_t audio_frames = 0;
    bool to_the_end = false;  // the audio frames run exactly to the end of the file
    int sample_rate = 0;      // of the first frame

    // The length the frames hold, in seconds (the encoder's own first frame, which holds no sound,
    // included: it is one frame at most).
    double seconds() const { return sample_rate ? audio_frames * 1152.0 / sample_rate : 0; }
};

inline Mp3Bytes read_mp3(const std::string& path) {
    static const int KBPS[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int RATES[4] = {44100, 48000, 32000, 0};
    std::string b = testing::read_bytes(path);
    auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    Mp3Bytes m;
    size_t pos = 0;
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0) {
        m.id3_version = at(3);
        size_t size = (at(6) << 21) | (at(7) << 14) | (at(8) << 7) | at(9);
        for (size_t f = 10; f + 10 <= 10 + size && at(f) != 0;) {
            m.frames.insert(b.substr(f, 4));
            size_t len = (at(f + 4) << 24) | (at(f + 5) << 16) | (at(f + 6) << 8) | at(f + 7);
            f += 10 + len;
        }
        pos = 10 + size;
    }
    while (pos + 4 <= b.size()) {
        // MPEG-1 Layer III only: the only layer and version that carries 320 kbit/s.
        if (at(pos) != 0xFF || (at(pos + 1) & 0xFE) != 0xFA) break;
        int kbps = KBPS[at(pos + 2) >> 4], rate = RATES[(at(pos + 2) >> 2) & 3];
        if (kbps == 0 || rate == 0) break;
        m.bitrates.insert(kbps);
        if (m.sample_rate == 0) m.sample_rate = rate;
        ++m.audio_frames;
        pos += 144000 * kbps / rate + ((at(pos + 2) >> 1) & 1);
    }
    m.to_the_end = pos == b.size();
    return m;
}

// Base of the media tests: the engine cache is empty at the start and at the end of each test, discovery
// records go to a cache folder of the test's own, the environment that steers discovery is restored, the
// probe helper is the one built here, and no child (idle helpers included) or descriptor may outlive a test.
class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        media::reset_engine_cache_for_tests();
        media::set_bundle_dir("");
        media::set_probe_helper_for_tests(VELMORA_PROBE_HELPER);
        set_env("XDG_CACHE_HOME", cache_.path());
        fds_before_ = open_fds();
    }
    void TearDown() override {
        media::stop_probe_helpers_for_tests();
        media::set_probe_helper_for_tests(std::nullopt);
        media::reset_engine_cache_for_tests();
        media::set_bundle_dir("");
        EXPECT_TRUE(no_children()) << "a child was left running or unreaped";
        EXPECT_EQ(open_fds(), fds_before_) << "a descriptor was leaked";
    }

    // Makes `engine` the only candidate: VELMORA_FFMPEG names it and the search path finds nothing.
    void only_engine(const std::string& engine) {
        env_.emplace_back(std::make_unique<EnvVar>("VELMORA_FFMPEG", engine));
        env_.emplace_back(std::make_unique<EnvVar>("PATH", ""));
    }
    void set_env(const std::string& name, std::optional<std::string> value) {
        env_.emplace_back(std::make_unique<EnvVar>(name, std::move(value)));
    }

    TempDir dir_;
    TempDir cache_;

  private:
    std::vector<int> fds_before_;
    std::vector<std::unique_ptr<EnvVar>> env_;  // restored in reverse order
    struct Restore {
        std::vector<std::unique_ptr<EnvVar>>* env;
        ~Restore() {
            while (!env->empty()) env->pop_back();
        }
    } restore_{&env_};
};

}  // namespace velmora::testing
