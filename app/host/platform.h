// Run-time tests of the operating system. Features that exist only on macOS (notifications, reveal in the
// file manager, the Logs folder) are chosen by these, so both paths are compiled everywhere.
#pragma once

namespace velmora::platform {

// True when the kernel is Darwin.
bool is_macos();

}  // namespace velmora::platform
