// The serve command's flags and durations: any argument list parses or fails with a message, and
// a duration that parses shows in a form that parses back to the same value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/duration.h"
#include "service/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto duration = qb::service::parseDuration(input)) {
    const std::string shown = qb::service::formatDuration(*duration);
    auto back = qb::service::parseDuration(shown);
    if (!back || *back != *duration) std::abort();
  }

  // The input as arguments, split at NUL bytes.
  std::vector<std::string> args;
  for (std::string_view rest = input;;) {
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  qb::service::FlagSet flags("serve");
  flags.defineInt("port", 0, "port");
  flags.defineString("secret", "", "secret");
  flags.defineBool("permanent-delete", false, "delete");
  flags.defineDuration("idle", std::chrono::minutes(10), "idle");
  auto parsed = flags.parse(args);
  if (!parsed && flags.diagnostics().empty()) std::abort();
  if (parsed && flags.rest().size() > args.size()) std::abort();
  return 0;
}
