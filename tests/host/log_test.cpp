// The log file: where it lies, the record format, appending, and the fallback to standard error.
#include "host/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/scripted_engine.h"
#include "media/convert.h"
#include "media/errors.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::TempDir;

// Standard error redirected into a file for the life of the object.
class CapturedStderr {
  public:
    explicit CapturedStderr(const std::string& file) : saved_(dup(STDERR_FILENO)) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStderr() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

class LogTest : public ::testing::Test {
  protected:
    ~LogTest() override {
        // Leave later tests a log that goes to standard error, not into a removed directory.
        EnvVar home("HOME", "/dev/null/nowhere");
        log::_setup_logging();
    }
    TempDir dir;
};

// A page that fails every call with `failure`.
class FailingPage final : public Page {
  public:
    explicit FailingPage(std::exception_ptr failure) : failure_(std::move(failure)) {}
    void call(std::string_view, json::Value) override { std::rethrow_exception(failure_); }
    std::vector<std::string> open_files(std::span<const std::string_view>, const std::string&) override {
        return {};
    }
    std::vector<std::string> open_folders(const std::string&) override { return {}; }

  private:
    std::exception_ptr failure_;
};

// Calls into a window that has closed (a watch stopping as the program ends) are dropped without a word;
// a page that fails a call otherwise is logged.
TEST_F(LogTest, ACallIntoAClosedWindowIsNoFailure) {
    EnvVar env("HOME", dir.path());
    log::_setup_logging();
    for (auto [failure, logged] :
         {std::pair{std::make_exception_ptr(PageClosed("the window is closed")), false},
          std::pair{std::make_exception_ptr(Error("the page is stuck")), true}}) {
        testing::ScriptedEngine engine;
        testing::RecordingDesktop desktop;
        Api api{engine, desktop};
        FailingPage page(failure);
        api.set_window(page);
        api.start({}, testing::FOLDER_MODE);
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
        std::string text = testing::read_bytes(dir / ".velmora_audio_converter.log");
        EXPECT_EQ(text.find(" ERROR evaluate_js failed: App.allDone(") != std::string::npos, logged) << text;
        EXPECT_EQ(text.find("the window is closed"), std::string::npos) << text;
    }
}

TEST_F(LogTest, RecordsAreAppendedWithTimeLevelMessageAndDetails) {
    std::string home = dir / "new/home";  // missing folders are created
    EnvVar env("HOME", home);
    EXPECT_EQ(log::_log_path(), home + "/.velmora_audio_converter.log");
    testing::write_file(home + "/.velmora_audio_converter.log", "earlier record\n");
    log::_setup_logging();
    log::error("failed: /music/a\xff.wav",
               std::make_exception_ptr(media::ConvertError("Invalid data found")));
    log::error("evaluate_js failed: App.progress(1, 0)", std::make_exception_ptr(std::runtime_error("gone")));

    std::string text = testing::read_bytes(home + "/.velmora_audio_converter.log");
    std::regex record(
        "earlier record\n"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ERROR failed: /music/a\\udcff\.wav)"
        "\n"
        R"(velmora::media::ConvertError: Invalid data found)"
        "\n"
        R"(  raised at tests/host/log_test\.cpp:\d+ in .*)"
        "\n"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ERROR evaluate_js failed: App\.progress\(1, 0\))"
        "\n"
        R"(std::runtime_error: gone)"
        "\n"
        R"(  caught at tests/host/log_test\.cpp:\d+ in .*)"
        "\n");
    EXPECT_TRUE(std::regex_match(text, record)) << text;
}

// The records name the user's files: whatever the umask, a new log is readable by its owner alone; an
// existing one is appended to as it is.
TEST_F(LogTest, NewLogIsTheOwnersAlone) {
    EnvVar env("HOME", dir.path());
    const std::string path = dir / ".velmora_audio_converter.log";
    auto mode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    mode_t old_mask = ::umask(0);
    log::_setup_logging();
    log::error("failed: /music/a.wav", nullptr);
    ::umask(old_mask);
    EXPECT_EQ(mode(), 0600u);

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    log::_setup_logging();
    log::error("failed: /music/b.wav", nullptr);
    EXPECT_EQ(mode(), 0640u);
    EXPECT_NE(testing::read_bytes(path).find("failed: /music/b.wav"), std::string::npos);
}

TEST_F(LogTest, EmptyHomeMeansTheCurrentDirectory) {
    EnvVar env("HOME", "");
    EXPECT_EQ(log::_log_path(), ".velmora_audio_converter.log");
}

TEST_F(LogTest, UnusableHomeSendsRecordsToStandardError) {
    EnvVar env("HOME", "/dev/null/nowhere");
    std::string err_file = dir / "stderr";
    {
        CapturedStderr capture(err_file);
        log::_setup_logging();
        log::error("notification failed", std::make_exception_ptr(media::EngineMissing("no engine")));
    }
    std::regex record(
        "ERROR:root:notification failed\n"
        R"(velmora::media::EngineMissing: no engine)"
        "\n"
        R"(  raised at tests/host/log_test\.cpp:\d+ in .*)"
        "\n");
    std::string text = testing::read_bytes(err_file);
    EXPECT_TRUE(std::regex_match(text, record)) << text;
}

}  // namespace
}  // namespace velmora
