#include "cmd/dispatch.h"

#include "cmd/language.h"
#include "cmd/shell.h"
#include "cmd/texts.h"

namespace qb::cmd {
namespace {

// `select` and `compare` need exactly one path.
bool hasOnePath(const std::vector<std::string>& rest) { return rest.size() == 1; }

Status home(const settings::Store& store, std::string_view lang, const Commands& commands) {
  return commands.openURL(store.Site() + std::string(homePath(lang)));
}

}  // namespace

int dispatch(const std::vector<std::string>& args, std::string_view lang,
             const Commands& commands) {
  const Texts& t = textsFor(lang);
  const settings::Store store;
  const std::string command = args.size() > 1 ? args[1] : "";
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
  if (command == "select" && hasOnePath(rest)) {
    if (auto result = commands.selectLeft(store, t, rest.front()); !result) {
      commands.messageBox(t.title, formatText(t.selectFailed, {result.error().message}),
                          styleError);
    }
    return 0;
  }
  if (command == "compare" && hasOnePath(rest)) {
    commands.compare(store, t, lang, rest.front());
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
