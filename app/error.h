// The base of the failures this program raises itself. Each remembers where it was raised, so that the log
// can say where a failure arose, not only where it was caught.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace velmora {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

}  // namespace velmora
