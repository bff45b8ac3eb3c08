#pragma once

// Child processes that start their work at the same moment, for tests of processes racing each
// other over shared state.

#include <functional>
#include <vector>

namespace qb::test {

// Forks `count` children, releases them together once all exist, and has child i run body(i)
// and exit with what it returns. Gives each child's exit status, or -1 for one that did not
// start or did not exit normally.
std::vector<int> runChildrenAtOnce(int count, const std::function<int(int)>& body);

}  // namespace qb::test
