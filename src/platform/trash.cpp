#include "platform/trash.h"

namespace qb::platform {

Status judgeShellDelete(const ShellDeleteReport& report,
                        const std::function<std::string(std::uint32_t)>& resultText,
                        const std::function<bool()>& stillThere) {
  if (report.result != 0) return fail("SHFileOperation failed: " + resultText(report.result));
  if (report.aborted) return fail("deletion was cancelled");
  // The shell can return 0 and report no abort when it skipped the item.
  if (stillThere()) return fail("the item could not be deleted");
  return {};
}

}  // namespace qb::platform
