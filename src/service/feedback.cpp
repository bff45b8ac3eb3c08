#include "service/feedback.h"

#include <utility>

#include "platform/http_client.h"
#include "service/media_type.h"
#include "service/reply.h"
#include "service/server.h"

namespace qb::service {
namespace {

constexpr std::string_view builtInFeedbackURL = QB_FEEDBACK_URL;

// "scheme://host[:port]" of a URL.
std::string originOf(const boost::urls::url& site) {
  return std::string(site.scheme()) + "://" + std::string(site.encoded_host_and_port());
}

}  // namespace

std::string feedbackTarget(const Server& server) {
  const std::string& configured = server.config().FeedbackURL;
  return configured.empty() ? std::string(builtInFeedbackURL) : configured;
}

void writeFeedbackError(ResponseWriter& w, int status, std::string_view code) {
  w.headers().set("Content-Type", "application/json; charset=utf-8");
  w.headers().set("Cache-Control", "no-store");
  w.writeHeader(status);
  w.write("{\"error\":\"" + std::string(code) + "\"}");
}

void feedback(Server& server, Request& r, ResponseWriter& w) {
  if (r.method != "POST") {
    w.headers().set("Allow", "POST");
    return writeError(w, "method not allowed", 405);
  }
  const std::string_view contentType = r.headers.get("Content-Type");
  const auto media = parseMediaType(contentType);
  if (!media || media->type != "multipart/form-data") {
    return writeError(w, "unsupported media type", 415);
  }

  // A body that is not read to its end leaves the connection unusable for another request.
  const auto tooLarge = [&] {
    w.headers().set("Connection", "close");
    writeFeedbackError(w, 413, "too_large");
  };
  auto body = readWholeBody(*r.body, maxFeedbackBody);
  if (!body) return tooLarge();

  platform::HttpRequest out;
  out.method = "POST";
  out.url = feedbackTarget(server);
  out.headers.add("Content-Type", contentType);
  out.headers.add("Origin", originOf(server.site()));
  if (const std::string_view agent = r.headers.get("User-Agent"); !agent.empty()) {
    out.headers.add("User-Agent", agent);
  }
  out.body = std::move(*body);
  out.decompress = true;
  out.stop = r.stop;  // the page going away ends the exchange
  if (!platform::checkHttpRequest(out)) return writeFeedbackError(w, 500, "network");

  // A client of its own: relays share no connection with each other or with the site proxy.
  const platform::HttpClient client({.timeout = server.config().feedbackTimeout});
  auto reply = client.send(std::move(out));
  if (!reply) return writeFeedbackError(w, 502, "network");
  auto answer = reply->readBody(maxFeedbackReply);  // the rest is dropped with the reply
  if (!answer) return writeFeedbackError(w, 502, "network");

  if (const std::string_view type = reply->headers().get("Content-Type"); !type.empty()) {
    w.headers().set("Content-Type", type);
  }
  w.headers().set("Cache-Control", "no-store");
  w.writeHeader(reply->status());
  w.write(*answer);
}

}  // namespace qb::service
