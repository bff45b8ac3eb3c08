/*
 * Uses a pipe as a start gate: every child blocks reading it until the parent closes the write
 * end, which gives each waiting read end-of-file at once.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/children_at_once.h"

namespace qb::test {

std::vector<int> runChildrenAtOnce(int count, const std::function<int(int)>& body) {
  std::vector<int> statuses(count, -1);
  int start[2];
  if (::pipe(start) != 0) return statuses;
  std::vector<pid_t> children(count, -1);
  for (int i = 0; i < count; ++i) {
    children[i] = ::fork();
    // A child must close its copy of the write end, or its read would never see end-of-file.
    if (children[i] == 0) {
      ::close(start[1]);
      char byte = 0;  // the read ends when the parent closes its end
      while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(body(i));
    }
  }
  ::close(start[0]);
  ::close(start[1]);  // releases all children at once
  for (int i = 0; i < count; ++i) {
    int status = 0;
    if (children[i] > 0 && ::waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status)) {
      statuses[i] = WEXITSTATUS(status);
    }
  }
  return statuses;
}

}  // namespace qb::test
