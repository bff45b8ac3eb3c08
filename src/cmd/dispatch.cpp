/*
 * Routes one command line to the injected Commands and turns its outcome into an exit status. The
 * command name is args[1] and its arguments are everything after it; the language picks the text
 * catalogue used for every box. Most commands report failure through finish in an error box and
 * exit 1, but select and compare exit 0 after handling their own failures, and serve writes its
 * error to standard error instead.
 */
#include "cmd/dispatch.h"

#include <optional>

#include "cmd/language.h"
#include "cmd/shell.h"
#include "cmd/texts.h"

namespace qb::cmd {
namespace {

// The one path `select` and `compare` need, alone or after "--" (which the menus put before it,
// so that a path beginning with a dash is never taken for an option).
std::optional<std::string> onePath(const std::vector<std::string>& rest) {
  // Example: {"--", "-x"} gives "-x", while {"a", "b"} or an empty list gives nothing, so select
  // or compare then falls through to the unknown-command box.
  if (rest.size() == 1) return rest.front();
  if (rest.size() == 2 && rest.front() == "--") return rest.back();
  return std::nullopt;
}

Status home(const settings::Store& store, std::string_view lang, const Commands& commands) {
  return commands.openURL(store.Site() + std::string(homePath(lang)));
}

}  // namespace

int dispatch(const std::vector<std::string>& args, std::string_view lang,
             const Commands& commands) {
  const Texts& t = textsFor(lang);
  const settings::Store store;
  const std::string command = args.size() > 1 ? args[1] : "";
  // The min keeps the start iterator inside the vector when args has fewer than two elements, so
  // rest is then empty.
  const std::vector<std::string> rest(args.begin() + std::min<std::size_t>(args.size(), 2),
                                      args.end());
  const bool quiet = !rest.empty() && rest.front() == "--quiet";

  auto finish = [&](const Status& result) {
    if (result) return 0;
    commands.messageBox(t.title, result.error().message, styleError);
    return 1;
  };

  if (command.empty()) return finish(commands.interactive(store, t));
  if (command == "install") return finish(commands.install(store, commands.installDir(), t, quiet));
  if (command == "uninstall") {
    return finish(commands.uninstall(store, commands.installDir(), t, quiet));
  }
  const std::optional<std::string> path = onePath(rest);
  if (command == "select" && path) {
    if (auto result = commands.selectLeft(store, t, *path); !result) {
      commands.messageBox(t.title, formatText(t.selectFailed, {result.error().message}),
                          styleError);
    }
    return 0;
  }
  if (command == "compare" && path) {
    commands.compare(store, t, lang, *path);
    return 0;
  }
  if (command == "home") return finish(home(store, lang, commands));
  if (command == "serve") {
    if (auto result = commands.serve(store, rest); !result) {
      commands.writeStderr(result.error().message + "\n");
      return 1;
    }
    return 0;
  }
  commands.messageBox(t.title, t.unknownCommand, styleError);
  return 1;
}

}  // namespace qb::cmd
