// How to install a suitable engine on this system: the last sentence of the message that says there is
// none. macOS: Homebrew. Linux: the command of the system's own package manager, chosen from os-release
// (ID, then ID_LIKE): apt for Debian and its relatives, dnf, pacman, zypper; a general sentence for any
// other system, or when os-release cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace velmora::media {

// The sentence for the running system. Reads /etc/os-release (or /usr/lib/os-release) on every call.
std::string install_hint();

// The sentence for a system whose kernel is `sysname` (as uname reports it) and whose os-release file is
// at `os_release_path` (read only on Linux; a missing or unreadable file gives the general sentence).
std::string install_hint(std::string_view sysname, const std::string& os_release_path);

}  // namespace velmora::media
