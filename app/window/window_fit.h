// The window's size against the screen: it never opens larger than the work area of its monitor (the
// screen without panels and docks), so that nothing of the page lies off-screen; within that, at least its
// minimum size. Pure; any thread.
#pragma once

#include <optional>

#include "host/settings.h"

namespace velmora {

struct FittedSize {
    WindowSize size;     // to open at
    WindowSize minimum;  // the minimum size to ask for: the wanted one, or the work area where smaller
    bool operator==(const FittedSize&) const = default;
};

// `wanted` (the kept or the default size) and `minimum`, fitted to `work_area` (none: unknown, nothing is
// cut). Each side: at most the work area's, at least the minimum's, where the work area has room for it.
FittedSize fit_to_work_area(WindowSize wanted, WindowSize minimum, std::optional<WindowSize> work_area);

}  // namespace velmora
