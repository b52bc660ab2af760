// The words of a name as the suggested names read them: the key two spellings of one name share, capitals
// and spaces, and the technical notes a person would not give a song for a title (bit depth, sample rate,
// format, version, dates; suggestions.h lists them). Used by the suggestions only.
//
// Pure; never fails; any thread. The checks of one word (is_date...) take ASCII small letters (lower_ascii).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora::naming::suggesting {

// Letters and digits, lower-cased: two spellings of one name share it.
std::string key_of(std::string_view s);
bool has_upper(std::string_view s);
size_t spaces_in(std::string_view s);
// Words run together: a small letter directly followed by a capital ("GlassHarbour").
bool is_run_together(std::string_view s);
std::string lower_ascii(std::string_view s);
bool all_digits(std::string_view s);
bool in_list(std::string_view lc, std::span<const std::string_view> list);
// The text in typographic quotes, as reasons quote a name's words.
std::string quoted(std::string_view s);

bool is_format(std::string_view s);  // bit depth and rate: 24-96, 16-44.1
bool is_date(std::string_view s);    // 2026-03-01, 04-03-26, 01.03.2026, 20260301
bool is_year(std::string_view s);    // FIRST_YEAR to LAST_YEAR
// Any technical note: a bit depth, a sample rate, a format, a version or a date.
bool is_note(std::string_view lc);
// A title that a name would not be given by a person: underscores, words run together, technical notes.
bool looks_like_code(std::string_view title);

}  // namespace velmora::naming::suggesting
