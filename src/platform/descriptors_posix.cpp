#include <sys/resource.h>

#include <fstream>

#include "platform/descriptors.h"

namespace qb::platform {
namespace {

// The most a soft limit may be set to when the hard limit is unlimited: the kernel's own cap.
rlim_t kernelCap() {
  std::ifstream nrOpen("/proc/sys/fs/nr_open");
  unsigned long value = 0;
  if (nrOpen >> value && value > 0) return static_cast<rlim_t>(value);
  return 1024 * 1024;
}

}  // namespace

std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelCap() : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return descriptorLimit();
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  return descriptorLimit();
}

std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace qb::platform
