#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/process.h"
#include "platform/ui.h"

namespace qb::platform {

namespace {

// The parts of a MessageBoxW style that matter here.
constexpr unsigned buttonsMask = 0xF;
constexpr unsigned yesNoButtons = 4;
constexpr unsigned iconMask = 0xF0;
constexpr unsigned errorIcon = 16;
constexpr unsigned warningIcon = 48;

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool hasDisplay() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

// zenity's dialog for the style: Yes/No buttons make a question; otherwise the icon decides.
const char* zenityDialog(unsigned style) {
  if ((style & buttonsMask) == yesNoButtons) return "--question";
  switch (style & iconMask) {
    case errorIcon:
      return "--error";
    case warningIcon:
      return "--warning";
    default:
      return "--info";
  }
}

// Runs zenity from PATH (no shell, so the text is never interpreted) and waits for it. Its exit
// status, -1 when a signal ended it; nullopt when it could not be started.
std::optional<int> runZenity(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line from standard input without its line feed; what was read when the input ends.
std::string readLine() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

bool isYes(std::string answer) {
  const auto first = answer.find_first_not_of(" \t\r");
  const auto last = answer.find_last_not_of(" \t\r");
  answer = first == std::string::npos ? "" : answer.substr(first, last - first + 1);
  base::lowerAsciiInPlace(answer);
  return answer == "y" || answer == "yes";
}

// Without a desktop: the message on standard error, and a question on the terminal if there is
// one. Nobody can answer otherwise, so a question is then declined.
int showOnTerminal(std::string_view caption, std::string_view text, bool yesNo) {
  std::string message = std::string(caption) + "\n" + std::string(text) + "\n";
  const bool ask = yesNo && ::isatty(STDIN_FILENO) == 1;
  if (ask) message += "[y/N] ";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  if (!yesNo) return idOk;
  if (!ask) return idNo;
  return isYes(readLine()) ? idYes : idNo;
}

// "zh_TW.UTF-8" and "sr_RS@latin" become "zh-TW" and "sr-RS"; empty for the C locale.
std::string languageName(std::string_view locale) {
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  if (name == "C" || name == "POSIX") return "";
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

}  // namespace

int showMessageBox(std::string_view caption, std::string_view text, unsigned style) {
  const bool yesNo = (style & buttonsMask) == yesNoButtons;
  if (hasDisplay()) {
    auto status = runZenity({"zenity", zenityDialog(style), "--title=" + std::string(caption),
                             "--text=" + std::string(text), "--no-markup"});
    if (status) {
      if (!yesNo) return idOk;
      return *status == 0 ? idYes : idNo;
    }
  }
  return showOnTerminal(caption, text, yesNo);
}

Status openUrl(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return fail("invalid URL: it contains a NUL");
  return startDetached("xdg-open", {std::string(url)});
}

std::vector<std::string> preferredUILanguages() {
  // LANGUAGE is a list in order of preference; its first non-empty name wins.
  if (auto list = getEnv("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      const std::string_view entry = rest.substr(0, colon);
      rest.remove_prefix(std::min(colon + 1, rest.size()));
      if (entry.empty()) continue;
      const std::string name = languageName(entry);
      if (name.empty()) return {};
      return {name};
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = getEnv(variable);
    if (!value || value->empty()) continue;
    const std::string name = languageName(*value);
    if (name.empty()) return {};
    return {name};
  }
  return {};
}

}  // namespace qb::platform
