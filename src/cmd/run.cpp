#include <cstdio>

#include "cmd/dispatch.h"
#include "cmd/language.h"
#include "cmd/shell.h"
#include "service/serve_cmd.h"
#include "settings/install_dir.h"

namespace qb::cmd {
namespace {

// The Explorer commands and the installer arrive in later versions of the program; until then
// they answer with this error rather than pretending to work.
Status notAvailable() { return fail("this command is not available in this version"); }

}  // namespace

int run(const std::vector<std::string>& args) {
  // The language comes first, before the arguments are looked at, for every command.
  const std::string_view lang = uiLang();
  const Commands commands{
      .interactive = [](const settings::Store&, const Texts&) { return notAvailable(); },
      .install = [](const settings::Store&, const std::string&, const Texts&,
                    bool) { return notAvailable(); },
      .uninstall = [](const settings::Store&, const std::string&, const Texts&,
                      bool) { return notAvailable(); },
      .selectLeft = [](const settings::Store&, const Texts&,
                       const std::string&) { return notAvailable(); },
      .compare =
          [](const settings::Store&, const Texts& t, std::string_view, const std::string&) {
            messageBox(t.title, formatText(t.compareFailed, {notAvailable().error().message}),
                       styleError);
          },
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
