// The program's entry, and the one place where every layer's real commands are wired together.

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/dispatch.h"
#include "cmd/language.h"
#include "cmd/shell.h"
#include "explorer/compare.h"
#include "explorer/install.h"
#include "platform/process.h"
#include "service/serve_cmd.h"
#include "settings/install_dir.h"

namespace qb::cmd {
namespace {

// Picks the language, wires the real commands and dispatches.
int run(const std::vector<std::string>& args) {
  // The language comes first, before the arguments are looked at, for every command.
  const std::string_view lang = uiLang();
  const explorer::Effects effects = explorer::systemEffects();
  const Commands commands{
      .interactive =
          [&effects](const settings::Store& store, const Texts& t) {
            return explorer::interactive(store, t, settings::installDir(), effects);
          },
      .install = [&effects](
                     const settings::Store& store, const std::string& dir, const Texts& t,
                     bool quiet) { return explorer::install(store, dir, t, quiet, effects); },
      .uninstall = [&effects](
                       const settings::Store& store, const std::string& dir, const Texts& t,
                       bool quiet) { return explorer::uninstall(store, dir, t, quiet, effects); },
      .selectLeft =
          [&effects](const settings::Store& store, const Texts& t, const std::string& path) {
            return explorer::selectLeft(store, t, path, effects);
          },
      .compare = [&effects](
                     const settings::Store& store, const Texts& t, std::string_view lang,
                     const std::string& path) { explorer::compare(store, t, lang, path, effects); },
      .serve = service::serveCmd,
      .openURL = openURL,
      .messageBox = messageBox,
      .installDir = settings::installDir,
      .writeStderr =
          [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
          },
  };
  return dispatch(args, lang, commands);
}

}  // namespace
}  // namespace qb::cmd

#ifdef _WIN32
// The Unicode entry point: the arguments arrive as UTF-16, whatever the system's code page.
int wmain(int argc, wchar_t** argv) { return qb::cmd::run(qb::platform::commandLine(argc, argv)); }
#else
int main(int argc, char** argv) { return qb::cmd::run(qb::platform::commandLine(argc, argv)); }
#endif
