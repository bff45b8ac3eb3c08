#include "explorer/control_client.h"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <span>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "service/json_decode.h"
#include "service/raw_name.h"

namespace qb::explorer {
namespace {

constexpr std::string_view helloPath = "/__qb/control/hello";
constexpr std::string_view sessionPath = "/__qb/control/session";
constexpr std::string_view quitPath = "/__qb/control/quit";
constexpr std::string_view appName = "quillbright-helper";

// Bytes of a 200 answer that are decoded; the service's answers are a few dozen.
constexpr std::size_t answerLimit = 64 * 1024;
// Bytes of a refusal that become the error's text.
constexpr std::size_t refusalLimit = 1024;

constexpr int stopProbes = 30;
constexpr std::chrono::milliseconds probePause{100};
constexpr std::chrono::milliseconds finalPause{300};

// Up to `limit` bytes of the reply's body; when a read fails, what came before it.
std::string readUpTo(platform::HttpReply& reply, std::size_t limit) {
  std::string body(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    auto n = reply.read(std::span(body.data() + got, limit - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  body.resize(got);
  return body;
}

// The UTF-8 forms of the Unicode white-space characters.
constexpr auto whiteSpace = std::to_array<std::string_view>({
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
});

// `text` without white space at either end.
std::string trimSpace(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::string_view space : whiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return std::string(text);
}

// The string member `name` of the answer; "" when it is missing or null.
Result<std::string> member(const boost::json::object& answer, std::string_view name) {
  auto value = service::stringMember(answer, name);
  if (!value) return std::unexpected(value.error());
  return value->value_or("");
}

}  // namespace

Result<platform::HttpReply> ControlClient::doRequest(
    std::string_view method, std::string_view path,
    const std::optional<boost::json::value>& body) const {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  request.headers.add("X-QB-Secret", secret);
  if (body) request.body = boost::json::serialize(*body);
  const platform::HttpClient client(platform::HttpClientOptions{.timeout = controlTimeout});
  return client.send(std::move(request));
}

Status ControlClient::hello() const {
  auto reply = doRequest("GET", helloPath);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status() != 200) return fail(std::string(notTheHelper));
  auto body = reply->readBody(answerLimit);
  if (!body) return fail(std::string(notTheHelper));
  auto answer = service::decodeFirstJSON(*body);
  if (!answer || !answer->is_object()) return fail(std::string(notTheHelper));
  auto app = service::stringMember(answer->as_object(), "app");
  if (!app || *app != appName) return fail(std::string(notTheHelper));
  return {};
}

Result<SessionResult> ControlClient::session(std::string_view left, std::string_view right) const {
  // Members in this order: "left", then "right"; a path that is not valid UTF-8 goes exactly in
  // "leftRaw" or "rightRaw" (percent-encoded), after them, beside its shown form.
  boost::json::object request;
  request["left"] = service::shownName(left);
  request["right"] = service::shownName(right);
  if (!base::validUtf8(left)) request["leftRaw"] = service::percentEncoded(left);
  if (!base::validUtf8(right)) request["rightRaw"] = service::percentEncoded(right);
  auto reply = doRequest("POST", sessionPath, boost::json::value(std::move(request)));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status() != 200) return fail(trimSpace(readUpTo(*reply, refusalLimit)));

  auto body = reply->readBody(answerLimit);
  if (!body) return std::unexpected(body.error());
  auto answer = service::decodeFirstJSON(*body);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return fail("json: cannot use this value as a session answer");
  SessionResult result;
  for (auto [name, field] : {std::pair{"token", &result.Token}, std::pair{"kind", &result.Kind},
                             std::pair{"tool", &result.Tool}}) {
    auto value = member(answer->as_object(), name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return result;
}

void stopServer(const settings::Store& store, const Pause& pause) {
  auto config = store.ServerConfig();
  if (!config) return;
  const ControlClient client{config->port, config->secret};
  if (!client.hello()) return;
  // Whatever the answer, it is dropped at once; the probes tell whether the service went.
  (void)client.doRequest("POST", quitPath);
  for (int probe = 0; probe < stopProbes && client.hello(); ++probe) pause(probePause);
  pause(finalPause);
}

void stopServer(const settings::Store& store) {
  stopServer(store, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace qb::explorer
