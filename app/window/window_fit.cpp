#include "window/window_fit.h"

#include <algorithm>

namespace velmora {
namespace {

// One side: the minimum gives way to the work area, the wanted size to both.
void fit(int& wanted, int& minimum, std::optional<int> room) {
    if (room && *room > 0) minimum = std::min(minimum, *room);
    if (room && *room > 0) wanted = std::min(wanted, *room);
    wanted = std::max(wanted, minimum);
}

}  // namespace

FittedSize fit_to_work_area(WindowSize wanted, WindowSize minimum, std::optional<WindowSize> work_area) {
    FittedSize out{wanted, minimum};
    fit(out.size.width, out.minimum.width, work_area ? std::optional(work_area->width) : std::nullopt);
    fit(out.size.height, out.minimum.height, work_area ? std::optional(work_area->height) : std::nullopt);
    return out;
}

}  // namespace velmora
