// The one retry of interrupted system calls: an EINTR is tried again, any other result (a failure's errno
// included) comes back as the call gave it, whatever errno a success happens to leave behind.
#include "base/eintr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

struct Outcome {
    long result;
    int error;  // errno as the call leaves it
};

struct RetryCase {
    const char* name;
    std::vector<Outcome> outcomes;  // what each call in turn gives
    long result;
    int error;  // errno after the retry, checked when the result is -1
    size_t calls;
};

const RetryCase RETRY_CASES[] = {
    {"first_success", {{5, 0}}, 5, 0, 1},
    {"interrupted_then_done", {{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 0, 3},
    {"other_failure_at_once", {{-1, EAGAIN}}, -1, EAGAIN, 1},
    {"interrupted_then_failed", {{-1, EINTR}, {-1, EIO}}, -1, EIO, 2},
    // A success may leave an EINTR of an earlier call in errno: only -1 says the call failed.
    {"success_with_stale_errno", {{0, EINTR}}, 0, 0, 1},
    {"end_of_stream_after_interrupt", {{-1, EINTR}, {0, 0}}, 0, 0, 2},
};

class Retry : public testing::TestWithParam<RetryCase> {};

TEST_P(Retry, GivesTheFirstResultThatIsNoInterrupt) {
    const RetryCase& c = GetParam();
    size_t calls = 0;
    long got = retry_eintr([&]() -> long {
        const Outcome& o = c.outcomes.at(calls++);
        errno = o.error;
        return o.result;
    });
    EXPECT_EQ(got, c.result);
    if (c.result == -1) {
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, Retry, testing::ValuesIn(RETRY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
