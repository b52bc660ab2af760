// The paths named on velmora-cli's command line, checked before a command runs on them.
//
// The window takes a path that does not exist as a drop takes it (it is left out without a word); on the
// command line such a path is a mistake the user wants to hear about: `velmora-cli list nothere.wav`
// must not answer an empty list and exit 0.
#pragma once

#include "commands.h"

namespace velmora::cli {

// 0 when every path exists (symbolic links followed). Otherwise 1, after one line on standard error for
// the first that does not, with the system's reason:
//   velmora-cli list: [Errno 2] No such file or directory: 'nothere.wav'
int require_existing(std::string_view command, Args paths);

}  // namespace velmora::cli
