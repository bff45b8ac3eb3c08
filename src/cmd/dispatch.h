#pragma once

// The command dispatcher: every run of the executable enters here.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::cmd {

// What the dispatcher can run and the effects it has; main.cpp wires the real ones, tests fakes.
struct Commands {
  std::function<Status(const settings::Store&, const Texts&)> interactive;
  std::function<Status(const settings::Store&, const std::string& dir, const Texts&, bool quiet)>
      install;
  std::function<Status(const settings::Store&, const std::string& dir, const Texts&, bool quiet)>
      uninstall;
  std::function<Status(const settings::Store&, const Texts&, const std::string& path)> selectLeft;
  // Reports its own failures.
  std::function<void(const settings::Store&, const Texts&, std::string_view lang,
                     const std::string& path)>
      compare;
  std::function<Status(const settings::Store&, const std::vector<std::string>& args)> serve;
  std::function<Status(std::string_view url)> openURL;
  std::function<int(std::string_view caption, std::string_view text, unsigned style)> messageBox;
  std::function<std::string()> installDir;
  std::function<void(std::string_view line)> writeStderr;
};

// Runs the command named by args (args[0] is the program) in language `lang` and gives the
// exit status: 0 on success, 1 on failure.
int dispatch(const std::vector<std::string>& args, std::string_view lang, const Commands& commands);

}  // namespace qb::cmd
