/*
 * Waits up to 30 seconds, giving status -1 if the program still runs, then reads both outputs; the
 * destructor kills it afterwards.
 */
#include "support/child_process.h"

namespace qb::test {

RunResult runProgram(const std::vector<std::string>& args) {
  ChildProcess child(args);
  RunResult result;
  result.status = child.wait(std::chrono::seconds(30)).value_or(-1);
  result.output = child.output();
  result.errorOutput = child.errorOutput();
  return result;
}

}  // namespace qb::test
