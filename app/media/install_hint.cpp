#include "media/install_hint.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::media {
namespace {

constexpr std::string_view MACOS_HINT = "Install it with: brew install ffmpeg";
constexpr std::string_view GENERAL_HINT =
    "Install ffmpeg, built with libmp3lame, with your system's package manager";

struct Family {
    std::string_view id;  // an ID or ID_LIKE word; a trailing '*' matches any rest ("opensuse*")
    std::string_view command;
};

// The families whose package manager installs an ffmpeg with libmp3lame under that name.
constexpr std::array<Family, 13> FAMILIES = {{
    {"debian", "sudo apt install ffmpeg"},
    {"ubuntu", "sudo apt install ffmpeg"},
    {"fedora", "sudo dnf install ffmpeg"},
    {"rhel", "sudo dnf install ffmpeg"},
    {"centos", "sudo dnf install ffmpeg"},
    {"rocky", "sudo dnf install ffmpeg"},
    {"almalinux", "sudo dnf install ffmpeg"},
    {"arch", "sudo pacman -S ffmpeg"},
    {"manjaro", "sudo pacman -S ffmpeg"},
    {"opensuse*", "sudo zypper install ffmpeg"},
    {"suse", "sudo zypper install ffmpeg"},
    {"sles", "sudo zypper install ffmpeg"},
    {"sled", "sudo zypper install ffmpeg"},
}};

bool matches(std::string_view pattern, std::string_view word) {
    if (pattern.ends_with('*')) return word.starts_with(pattern.substr(0, pattern.size() - 1));
    return word == pattern;
}

// The value of `key` in os-release text: KEY=value, the value possibly in double or single quotes, with
// backslash escapes inside double quotes. Empty when absent.
std::string field(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view raw = std::string_view(line).substr(key.size() + 1);
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            char quote = raw.front();
            for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value += raw[i];
            }
        } else {
            value = std::string(raw);
        }
        found = value;
    }
    return found;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

std::string install_hint(std::string_view sysname, const std::string& os_release_path) {
    if (sysname == "Darwin") return std::string(MACOS_HINT);
    if (sysname != "Linux") return std::string(GENERAL_HINT);
    std::ifstream in(os_release_path, std::ios::binary);
    if (!in) return std::string(GENERAL_HINT);
    std::stringstream text;
    text << in.rdbuf();
    // The system's own ID first, then the ones it is like, closest first.
    std::vector<std::string> ids = words(field(text.str(), "ID"));
    for (std::string& like : words(field(text.str(), "ID_LIKE"))) ids.push_back(std::move(like));
    for (const std::string& id : ids) {
        for (const Family& family : FAMILIES) {
            if (matches(family.id, id)) return "Install it with: " + std::string(family.command);
        }
    }
    return std::string(GENERAL_HINT);
}

std::string install_hint() {
    utsname u{};
    std::string sysname = uname(&u) == 0 ? u.sysname : "";
    // os-release's own rule: /etc first, /usr/lib when /etc has none.
    std::string path = access("/etc/os-release", F_OK) == 0 ? "/etc/os-release" : "/usr/lib/os-release";
    return install_hint(sysname, path);
}

}  // namespace velmora::media
