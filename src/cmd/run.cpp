#include <cstdio>

#include "cmd/dispatch.h"
#include "cmd/language.h"
#include "cmd/shell.h"
#include "explorer/compare.h"
#include "service/serve_cmd.h"
#include "settings/install_dir.h"

namespace qb::cmd {
namespace {

// The installer arrives in a later version of the program; until then it answers with this
// error rather than pretending to work.
Status notAvailable() { return fail("this command is not available in this version"); }

}  // namespace

int run(const std::vector<std::string>& args) {
  // The language comes first, before the arguments are looked at, for every command.
  const std::string_view lang = uiLang();
  const explorer::Effects effects = explorer::systemEffects();
  const Commands commands{
      .interactive = [](const settings::Store&, const Texts&) { return notAvailable(); },
      .install = [](const settings::Store&, const std::string&, const Texts&,
                    bool) { return notAvailable(); },
      .uninstall = [](const settings::Store&, const std::string&, const Texts&,
                      bool) { return notAvailable(); },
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

}  // namespace qb::cmd
