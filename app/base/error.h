// The base of the failures this program raises itself. Each remembers where it was raised, so that the log
// can say where a failure arose, not only where it was caught.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace velmora {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// clang before 15 cannot build std::source_location with libstdc++ (the fuzzing and sanitizer builds use
// it); the same information comes from the compiler's builtins.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        SourceLocation w;
        w.file_ = file;
        w.line_ = line;
        w.function_ = function;
        return w;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

  private:
    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};
#endif

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, SourceLocation where = SourceLocation::current())
        : std::runtime_error(message), where_(where) {}
    const SourceLocation& where() const noexcept { return where_; }

  private:
    SourceLocation where_;
};

// A failure's message as the page shows it: what() of an exception, "Unknown failure" for anything else.
inline std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace velmora
