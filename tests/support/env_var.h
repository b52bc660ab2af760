// An environment variable set for a test, on the tests of every layer (it needs nothing of the program's).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::testing {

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

}  // namespace velmora::testing
