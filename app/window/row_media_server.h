// The page's way to play a listed row: a small HTTP/1.1 server on the loopback interface that answers
// "GET /TOKEN" (and HEAD) as row_media_request.h says, streaming the bytes asked for from the open file
// (never read whole into memory). WebKitGTK's media player reads only http(s), blob and file URLs (a URI
// scheme registered on the web context serves documents and fetches, not <audio>), and seeks with range
// requests, which this serves.
//
// Only for this program's page: it listens on 127.0.0.1 at a port the system picks; a token is 128 random
// bits the host gives the page for a listed row only; a request whose Host header is not this server's
// own address (a web page elsewhere reaching it by a name it controls) is refused with 403.
//
// Threads: construct and destroy on one thread; the server accepts on a thread of its own and serves each
// connection (kept alive between requests) on one of its own. The destructor stops them all and waits.
// `host` must outlive the object.
#pragma once

#include <string>

#include "base/fd.h"
#include "base/thread_set.h"
#include "host/page/host.h"

namespace velmora {

class RowMediaServer {
  public:
    // Listens at once; OsError when it cannot.
    explicit RowMediaServer(Host& host);
    ~RowMediaServer();
    RowMediaServer(const RowMediaServer&) = delete;
    RowMediaServer& operator=(const RowMediaServer&) = delete;

    // "http://127.0.0.1:PORT/": a row's URL is this followed by its token.
    const std::string& base_url() const { return base_; }

  private:
    void accept_loop();
    void serve(Fd connection);

    Host& host_;
    Fd listener_;
    Fd stop_;  // an eventfd, readable once the server stops
    std::string authority_;
    std::string base_;
    ThreadSet threads_;  // last: joined first
};

}  // namespace velmora
