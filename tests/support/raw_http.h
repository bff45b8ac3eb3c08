#pragma once

// A tiny HTTP client for tests over loopback TCP: it sends exactly the bytes it is given and
// splits what comes back into replies, so tests can send malformed, pipelined or cut-off
// requests. Every read gives up after a few seconds, so a server that never answers fails a
// test instead of hanging it.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace qb::test {

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of the header (ASCII case ignored), or "" when there is none.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether that worked.
  explicit RawConnection(int port, std::chrono::milliseconds patience = std::chrono::seconds(60));
  ~RawConnection();
  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;

  bool connected() const;
  bool send(std::string_view bytes);
  // Ends the sending direction; the server sees the end of the stream.
  void shutdownSend();

  // Reads one reply. `head` for a reply to HEAD, which has no body whatever its Content-Length.
  qb::Result<RawReply> readReply(bool head = false);
  // Reads until at least `count` bytes are waiting unparsed; false on the end of the stream or
  // when the server stays silent.
  bool waitForBytes(std::size_t count);
  // True when the server ends the connection (end of stream or reset) without sending more.
  bool closedByServer();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::test
