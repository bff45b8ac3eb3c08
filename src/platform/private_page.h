#pragma once

// Opening a URL that carries a secret (the compare page's session token) in the browser without
// showing the secret to other users of the machine.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// How long a redirect page stays on disk after it is opened.
inline constexpr std::chrono::seconds redirectPageLife{60};

// `text` with &, <, >, " and ' written as character references, safe inside an HTML attribute.
std::string escapeHtml(std::string_view text);

// A small HTML page whose head sends the browser on to `url` at once (a meta refresh).
std::string redirectPage(std::string_view url);

// Creates the folder `path` readable by the user alone, and the folders above it as needed
// (those with default permissions). An existing folder must be the user's own and not a link;
// its permissions are narrowed to the user's. On Windows the folders are made as they are:
// the per-user folders they live in are the user's alone already.
Status makePrivateFolder(std::string_view path);

// Opens `url` in the default browser, keeping it off every command line where other users can
// read command lines. On Linux, where any user reads any process's arguments, the URL goes into
// a redirect page: a new file with a random name, mode 0600, in a folder of mode 0700
// ($XDG_RUNTIME_DIR/quillbright, else ${XDG_CACHE_HOME:-$HOME/.cache}/quillbright), created
// without following links and never over an existing file. xdg-open is started on the page's
// path, and a detached `sh -c 'sleep N; rm -f -- "$1"' sh PAGE` removes the page after `life`;
// pages older than ten seconds left by earlier calls go first. On Windows, where standard users
// cannot read other users' command lines, the URL is opened as openUrl opens it.
Status openSecretUrl(std::string_view url,
                     std::chrono::seconds life = redirectPageLife);

}  // namespace qb::platform
