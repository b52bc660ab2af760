// The install sentence at the end of the engine-missing message, per system.
#include <gtest/gtest.h>

#include <fstream>

#include "media/install_hint.h"
#include "support/media_support.h"

namespace velmora {
namespace {

// Pins the exact wording media::install_hint returns, so a change to a sentence there needs the
// same change here. One test writes each os-release text of a table to a temporary file and passes
// its path with the system name "Linux"; the other passes other system names beside a file that
// names Debian.
constexpr const char* APT = "Install it with: sudo apt install ffmpeg";
constexpr const char* DNF = "Install it with: sudo dnf install ffmpeg";
constexpr const char* PACMAN = "Install it with: sudo pacman -S ffmpeg";
constexpr const char* ZYPPER = "Install it with: sudo zypper install ffmpeg";
// Expected whenever no package manager can be told: an unknown ID without a known relative, no
// os-release file, or a system that is neither Linux nor Darwin.
constexpr const char* GENERAL = "Install ffmpeg, built with libmp3lame, with your system's package manager";

struct Case {
    const char* what;
    const char* os_release;
    const char* hint;
};

// Real systems' os-release lines (shortened), and the forms the format allows.
const Case CASES[] = {
    {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", APT},
    {"Ubuntu", "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", APT},
    {"Linux Mint, like two", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", APT},
    {"Fedora", "NAME=\"Fedora Linux\"\nID=fedora\n", DNF},
    {"Rocky, quoted", "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", DNF},
    {"Arch", "NAME=\"Arch Linux\"\nID=arch\n", PACMAN},
    {"EndeavourOS, by ID_LIKE", "ID=endeavouros\nID_LIKE=arch\n", PACMAN},
    {"openSUSE Tumbleweed", "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", ZYPPER},
    {"single quotes", "ID='debian'\n", APT},
    {"the system's own ID before its likes", "ID=fedora\nID_LIKE=debian\n", DNF},
    {"an unknown system", "ID=nixos\n", GENERAL},
    {"an unknown system like nothing we know", "ID=foo\nID_LIKE=\"bar baz\"\n", GENERAL},
    {"no ID at all", "NAME=Linux\n", GENERAL},
    {"a key that only begins with ID", "IDENTITY=debian\nID_LIKEWISE=arch\n", GENERAL},
    {"comments and an empty file", "# ID=debian\n", GENERAL},
};

TEST(InstallHint, LinuxNamesThePackageManagerOfTheSystemOrItsRelatives) {
    testing::TempDir dir;
    for (const Case& c : CASES) {
        std::string path = dir / "os-release";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // install_hint reads it. Truncation keeps a longer earlier case from leaving its tail.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.os_release;
        EXPECT_EQ(media::install_hint("Linux", path), c.hint) << c.what;
    }
    // Nothing creates this name in the directory, so the lookup meets an absent file.
    EXPECT_EQ(media::install_hint("Linux", dir / "missing"), GENERAL);
}

TEST(InstallHint, MacOsKeepsHomebrewWhateverTheFiles) {
    testing::TempDir dir;
    // Under "Linux" this text would give the apt sentence, so the answers below show that the
    // system name decides first.
    std::ofstream(dir / "os-release") << "ID=debian\n";
    EXPECT_EQ(media::install_hint("Darwin", dir / "os-release"), "Install it with: brew install ffmpeg");
    EXPECT_EQ(media::install_hint("FreeBSD", dir / "os-release"), GENERAL);
}

}  // namespace
}  // namespace velmora
