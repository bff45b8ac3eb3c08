#pragma once

// The server at the other end of the service's outbound requests (the site behind the proxy, the
// feedback endpoint): an Endpoint whose answer each test scripts, recording what it was sent.
// And the generated bodies that such tests send and check.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/http.h"
#include "support/endpoint.h"

namespace qb::test {

// The byte at `offset` of a generated body: varied enough that a lost, doubled or moved piece
// shows, and computed anywhere without storing the body.
char bodyByte(std::size_t offset);

// The first `size` bytes of the generated body.
std::string generated(std::size_t size);

// What the upstream saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;
  service::Headers headers;
  std::uint64_t bodySize = 0;
  bool bodyAsGenerated = true;  // every byte was bodyByte(offset)
  std::string body;             // the first 64 KiB
};

class ScriptedUpstream {
 public:
  ScriptedUpstream();
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  // How it answers from now on; with no script, an empty 200. Each request is recorded, its
  // body read whole, before the script runs.
  void answer(service::Handler script);
  // Every request so far, the oldest first.
  std::vector<SeenRequest> seen() const;
  // "http://127.0.0.1:<port>" followed by `path`; the address stays after goOffline.
  std::string url(std::string_view path) const;
  // Stops listening, after the requests it holds have ended.
  void goOffline();

 private:
  void serve(service::Request& r, service::ResponseWriter& w);

  mutable std::mutex mu_;
  service::Handler script_;
  std::vector<SeenRequest> seen_;
  std::string origin_;
  std::optional<Endpoint> endpoint_;
};

}  // namespace qb::test
