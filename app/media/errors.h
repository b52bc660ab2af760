// The failures of the media engine that callers treat apart. Their messages are shown to people as they
// stand (the page shows them unchanged).
#pragma once

#include "base/error.h"

namespace velmora::media {

// No ffmpeg with libmp3lame. The message says what was found and how to install one.
class EngineMissing : public Error {
  public:
    using Error::Error;
};

// The stop flag ended a conversion. Carries no message.
class Cancelled : public Error {
  public:
    explicit Cancelled(SourceLocation where = SourceLocation::current()) : Error("", where) {}
};

// The engine gave no whole result: it ended with a non-zero status (its last error line, or "ffmpeg failed
// (code N)"), its writing failed, or the disk was full ("Not enough space on the disk for DEST").
class ConvertError : public Error {
  public:
    using Error::Error;
};

}  // namespace velmora::media
