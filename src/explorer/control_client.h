#pragma once

// The command side of the control protocol: hello, session and quit sent to the local service on
// 127.0.0.1 with the shared secret, and the stopping of a running service.

#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_client.h"
#include "settings/store.h"

namespace qb::explorer {

// The service's answer to a session request.
struct SessionResult {
  std::string Token;
  std::string Kind;  // "files" or "folders"
  std::string Tool;  // "code", "table" or "data"
};

// Time allowed for one request, from connecting to the end of the reply.
inline constexpr std::chrono::seconds controlTimeout{5};

// What hello gives for anything that answers but is not this program's service.
inline constexpr std::string_view notTheHelper = "not the Quillbright helper";

// The service's port and control secret. Keeps no connection: every request goes through an
// HTTP client of its own.
struct ControlClient {
  int port = 0;
  std::string secret;

  // Sends `method` to http://127.0.0.1:<port><path> with X-QB-Secret (also when the secret is
  // empty) and, when `body` is given, its compact JSON as the body, without a Content-Type. The
  // reply, whose body the caller reads or drops, or the HTTP client's error unchanged (a request
  // that cannot be built, a transport failure, controlTimeout passing).
  Result<platform::HttpReply> doRequest(
      std::string_view method, std::string_view path,
      const std::optional<boost::json::value>& body = std::nullopt) const;

  // Success when the answer is 200 with a JSON object whose member "app" (its name in any letter
  // case) is exactly "quillbright-helper". A transport failure comes back unchanged; every other
  // answer, a 403 for a wrong secret among them, gives notTheHelper.
  Status hello() const;

  // A new compare session for the two paths, sent as {"left": ..., "right": ...}; a path that
  // is not valid UTF-8 is sent shown (U+FFFD for each stray byte) and exactly, percent-encoded,
  // in "leftRaw" or "rightRaw". A 200 answer
  // is decoded, and one that does not decode gives the decoder's error. Any other status gives
  // an error whose text is the first 1,024 bytes of the reply's body, trimmed of white space
  // (the service's plain error message).
  Result<SessionResult> session(std::string_view left, std::string_view right) const;
};

// Waits between the probes of stopServer; the program sleeps, tests count.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Asks the service named by the settings to quit and waits for it to go. Reads the port and the
// secret (creating them when missing); returns at once when that fails or hello fails, as no
// service of this program then runs with these settings. Otherwise sends quit, ignoring the
// answer, probes with hello up to 30 times with a pause of 100 ms after each probe that is still
// answered, stops at the first unanswered one, and pauses a final 300 ms. Never fails.
void stopServer(const settings::Store& store, const Pause& pause);
void stopServer(const settings::Store& store);

}  // namespace qb::explorer
