// The window's size against the screen: it never opens larger than the work area of its monitor (the
// screen without panels and docks), so that nothing of the page lies off-screen; within that, at least its
// minimum size. fit_to_work_area is pure (any thread); the rest asks GDK (the window's thread).
#pragma once

#include <gtk/gtk.h>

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

// The work area (in GTK's logical pixels) of the monitor a new window most likely opens on: the one under
// the pointer, else the primary one, else the first. None when GDK knows no monitor.
std::optional<WindowSize> work_area();

// Gives the toplevel `window` the default size and the minimum size of `fitted`.
void apply_fitted_size(GtkWindow* window, const FittedSize& fitted);

// True when the window's size is the user's own: not maximised, full screen or tiled (a size worth keeping).
bool sized_by_user(GtkWidget* window);

}  // namespace velmora
