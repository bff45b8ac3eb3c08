#pragma once

// Starting a comparison: a running local service (started when none answers), a session for the
// two items, and the URL of the page that shows them.

#include <string>
#include <string_view>

#include "explorer/effects.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// The page for a session: "/code.html?mode=folders" for folders whatever the tool, else
// "/workspace.html" for the table tool, "/data.html" for the data tool and "/code.html" for any
// other.
std::string_view toolPath(std::string_view kind, std::string_view tool);

// http://127.0.0.1:<port><page>?lang=<lang>#qb=<token>, with "&" in place of "?" when the page
// has a query already. The language is escaped as a query component (a space as "+", every other
// byte outside the unreserved characters as %XX); the token is put in as it is.
std::string compareURL(int port, std::string_view kind, std::string_view tool,
                       std::string_view lang, std::string_view token);

// The port and secret of a service of this program that answers hello. When the stored ones
// find none, starts the executable with "serve" and polls every 100 ms, reading the settings
// again before each hello (the service stores a new port when it cannot listen on the old one),
// until 8 seconds after the start; then fails with "the local service did not start". Fails at
// once when the settings cannot be read or written or the start fails.
Result<settings::ServerSettings> ensureServer(const settings::Store& store, const Effects& fx);

// The URL that shows the comparison of `left` and `right` (absolute paths) in language `lang`:
// a running service, a session from it, and the page for the session's kind and tool. Fails
// when ensureServer fails, or with the session's error (the service's refusal, a transport or
// decoding failure).
Result<std::string> startCompare(const settings::Store& store, std::string_view left,
                                 std::string_view right, std::string_view lang, const Effects& fx);

}  // namespace qb::explorer
