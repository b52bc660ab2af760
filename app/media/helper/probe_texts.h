// The two texts the engine prints when it probes a file ("ffmpeg -hide_banner -nostdin -i FILE
// [-map_metadata 0:s:a:0] -f ffmetadata -"), made in-process with the same libavformat calls the engine
// makes: the ffmetadata text it writes on standard output, and its log on standard error up to and
// including the description of the input (with its "Duration:" line) and of the output.
//
// Single-threaded: libav's log callback is process-wide, so one probe runs at a time in a process.
#pragma once

#include <string>

namespace velmora::probe_helper {

struct Texts {
    std::string out;  // the ffmetadata text; empty when the engine would have stopped before writing it
    std::string err;  // the log lines at the engine's level (info), as its own log callback formats them
};

// `first_audio_stream`: the metadata comes from the first audio stream (-map_metadata 0:s:a:0) instead of
// the file's global metadata. Never fails: a file that cannot be read gives the texts the engine would.
Texts probe_texts(const std::string& path, bool first_audio_stream);

// The libav build this process runs on (see media/probe_protocol.h, BUILD).
std::string libav_build();

}  // namespace velmora::probe_helper
