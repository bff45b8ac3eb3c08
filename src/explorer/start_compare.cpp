/*
 * Starts a comparison. ensureServer first tries hello with the stored port and secret. When
 * nothing answers, it starts the executable with "serve" and polls through the Effects clock and
 * sleep, so tests can fake time. startCompare then asks the service for a session for the two
 * paths. It builds the page URL from the session's kind, tool and token.
 */
#include "explorer/start_compare.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "explorer/control_client.h"

namespace qb::explorer {
namespace {

constexpr std::chrono::milliseconds pollPause{100};
constexpr std::chrono::seconds startPatience{8};

// `text` escaped as one component of a URL's query.
std::string queryEscape(std::string_view text) {
  // Unreserved characters pass unchanged and a space becomes "+", so "a b/c" becomes "a+b%2Fc".
  return boost::urls::encode(text, boost::urls::unreserved_chars,
                             boost::urls::encoding_opts(/*space_as_plus=*/true));
}

}  // namespace

std::string_view toolPath(std::string_view kind, std::string_view tool) {
  // The folders kind is checked first, so it wins over any tool.
  if (kind == "folders") return "/code.html?mode=folders";
  if (tool == "table") return "/workspace.html";
  if (tool == "data") return "/data.html";
  return "/code.html";
}

std::string compareURL(int port, std::string_view kind, std::string_view tool,
                       std::string_view lang, std::string_view token) {
  const std::string_view page = toolPath(kind, tool);
  // For a folders session the page already has a query, giving "...?mode=folders&lang=en"; for the
  // data tool it gives "/data.html?lang=en".
  const std::string_view joiner = page.find('?') == std::string_view::npos ? "?" : "&";
  // The token goes in the fragment, which browsers do not send in the HTTP request to the service.
  return "http://127.0.0.1:" + std::to_string(port) + std::string(page) + std::string(joiner) +
         "lang=" + queryEscape(lang) + "#qb=" + std::string(token);
}

Result<settings::ServerSettings> ensureServer(const settings::Store& store, const Effects& fx) {
  auto config = store.ServerConfig();
  if (!config) return std::unexpected(config.error());
  // A service that already answers is used without starting another.
  if (ControlClient{config->port, config->secret}.hello()) return *config;

  if (auto started = fx.startDetached(fx.exePath(), {"serve"}); !started) {
    return std::unexpected(started.error());
  }
  // An attempt already begun is finished even when the deadline passes during it.
  const auto deadline = fx.now() + startPatience;
  while (fx.now() < deadline) {
    fx.sleep(pollPause);
    // config is reassigned, so the port and secret returned are the ones that answered.
    config = store.ServerConfig();
    if (!config) return std::unexpected(config.error());
    if (ControlClient{config->port, config->secret}.hello()) return *config;
  }
  return fail("the local service did not start");
}

Result<std::string> startCompare(const settings::Store& store, std::string_view left,
                                 std::string_view right, std::string_view lang, const Effects& fx) {
  auto server = ensureServer(store, fx);
  if (!server) return std::unexpected(server.error());
  auto session = ControlClient{server->port, server->secret}.session(left, right);
  if (!session) return std::unexpected(session.error());
  return compareURL(server->port, session->Kind, session->Tool, lang, session->Token);
}

}  // namespace qb::explorer
