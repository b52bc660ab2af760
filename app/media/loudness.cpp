/*
 * Checks that the source is a regular file, has the helper measure it, and turns the text fields
 * of its answer into a Loudness.
 */
#include "media/loudness.h"

#include <charconv>
#include <vector>

#include "base/paths.h"
#include "media/probe_helper.h"
#include "media/source_file.h"

namespace velmora::media {
namespace {

constexpr std::chrono::milliseconds BASE_LIMIT{60'000};

// The whole text must parse: "-14.2" gives -14.2, but "" or "-14.2x" gives nullopt, leaving just
// that figure empty.
std::optional<double> figure(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::chrono::milliseconds measure_limit(std::optional<double> duration) {
    // Written as !(x > 0) so that NaN ends here too, not in the integer cast below.
    if (!duration || !(*duration > 0)) return BASE_LIMIT;
    // An hour: 60000 + 3600 * 50 = 240000 ms, four minutes.
    return BASE_LIMIT + std::chrono::milliseconds(static_cast<long long>(*duration * 50));
}

std::optional<Loudness> measure_loudness(const std::string& path, std::chrono::milliseconds limit,
                                         const std::function<bool()>& stopped) {
    if (check_source(path).kind != SourceCheck::regular) return std::nullopt;
    std::optional<std::vector<std::string>> f = helper_measure(paths::for_engine(path), limit, stopped);
    // Keeps the fixed indexes below, up to 7, in range.
    if (!f || f->size() != 8) return std::nullopt;
    std::optional<Envelope> envelope = envelope_of((*f)[5], (*f)[6], (*f)[7]);
    if (!envelope) return std::nullopt;  // every file measured has at least one column
    return Loudness{figure((*f)[1]), figure((*f)[2]), figure((*f)[3]), figure((*f)[4]), std::move(envelope)};
}

}  // namespace velmora::media
