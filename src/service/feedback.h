#pragma once

// The feedback relay: the compare page's feedback form, passed on to the feedback endpoint and
// its answer passed back.

#include <cstddef>
#include <string>
#include <string_view>

#include "service/http/http.h"

namespace qb::service {

class Server;

// The largest request body relayed, and the most of the endpoint's reply passed back.
inline constexpr std::size_t maxFeedbackBody = 13 * 1024 * 1024;
inline constexpr std::size_t maxFeedbackReply = 64 * 1024;

// Answers a request for "/__qb/feedback" that the file-access API's guards have let through.
void feedback(Server& server, Request& r, ResponseWriter& w);

// The endpoint in force: FeedbackURL when set, else the built-in one.
std::string feedbackTarget(const Server& server);

// The relay's error reply: Content-Type "application/json; charset=utf-8", Cache-Control
// "no-store", the status and {"error":"<code>"} with no line end. `code` goes in unescaped.
void writeFeedbackError(ResponseWriter& w, int status, std::string_view code);

}  // namespace qb::service
