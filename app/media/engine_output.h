// What the engine prints while it converts, read: its progress records (the time and the bytes written so
// far), the percent they make, and its error output turned into a message for people.
//
// Pure functions, any thread. ErrorTail: one writer (the thread that reads the error output), read once
// that thread has been joined.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::media {

// The engine time, in seconds, of one progress line ("out_time_us=" or "out_time_ms=", both microseconds,
// followed by a whole decimal number); nullopt for any other line or value.
std::optional<double> out_time(std::string_view line);

// The byte count of a progress record's "total_size=" line; nullopt for any other line or value.
std::optional<long long> total_size(std::string_view line);

// The percent reported for engine time `t` of a source lasting `duration` seconds: floor(t / duration * 100)
// capped at 99; nullopt when t is negative or the duration unknown, zero, negative or not finite.
std::optional<int> percent_of(double t, std::optional<double> duration);

// The last line of the engine's error output, else "ffmpeg failed (code N)".
std::string error_message(const std::vector<std::string>& error_lines, int status);

// The message of a failed conversion of `src` (the path as the engine was given it): error_message(), or,
// where the engine's words have a plain meaning, that meaning with the engine's line kept as the detail:
// "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)".
std::string failure_message(const std::vector<std::string>& error_lines, int status, std::string_view src);

// What the failure message needs of the engine's error output, in bounded memory: the last few lines that
// are not blank, whether any text came before them (which decides whether the last line keeps its leading
// white space), and whether the engine said that writing its output failed.
class ErrorTail {
  public:
    // For an engine that writes its result to `output` (the path it was given).
    explicit ErrorTail(std::string output) : output_(std::move(output)) {}

    void add(std::string line);
    // Lines that give the same message as all the lines the engine wrote, decoded.
    std::vector<std::string> lines() const;

    // The engine said that writing the result failed (it may exit 0 after a failed last write).
    bool output_failed() const { return output_failed_; }
    // ... for want of space.
    bool no_space() const { return no_space_; }

  private:
    std::string output_;
    std::vector<std::string> lines_;
    bool earlier_ = false;
    bool output_failed_ = false;
    bool no_space_ = false;
};

}  // namespace velmora::media
