/*
 * Floods a loopback connection from one non-blocking socket driven by poll, reading replies while
 * it sends. Also reads a process's descriptor count, memory and file limits from /proc. poll
 * watches both directions until every byte is sent and then input only, so its timeout decides
 * both when the flood counts as stalled and how long the server gets to close.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/hostile_client.h"

namespace qb::test {
namespace {

constexpr std::size_t keptReply = 64 * 1024;

// A field of /proc/<pid>/status in KiB ("VmRSS:	  5120 kB").
std::size_t statusKiB(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // Example: "VmRSS:\t  5120 kB" leaves "\t  5120 kB", which stoul reads as 5120; a missing
    // field or process gives 0.
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

// The soft (column 0) or hard (column 1) limit of "Max open files" in /proc/<pid>/limits.
std::size_t descriptorLimitColumn(int pid, int column) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // Example: "Max open files  1024  4096  files" gives 1024 as the soft limit and 4096 as the
    // hard limit.
    std::istringstream words(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    words >> soft >> hard;
    const std::string& value = column == 0 ? soft : hard;
    return value == "unlimited" ? 0 : std::stoul(value);
  }
  return 0;
}

}  // namespace

int FloodResult::status() const {
  if (!received.starts_with("HTTP/1.") || received.size() < 12) return 0;
  // The status code sits at offset 9 of "HTTP/1.1 413 ...", which gives 413.
  return std::atoi(received.substr(9, 3).c_str());
}

FloodResult flood(int port, std::string_view head, std::size_t size, char fill,
                  std::chrono::milliseconds patience) {
  FloodResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect usually reports EINPROGRESS; poll then sees the socket writable once it
  // is connected, or sees an error.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return result;
  }
  const std::vector<char> filler(256 * 1024, fill);
  const std::size_t total = head.size() + size;
  std::size_t offset = 0;
  bool open = true;
  while (open) {
    pollfd watch{fd, static_cast<short>(POLLIN | (offset < total ? POLLOUT : 0)), 0};
    if (::poll(&watch, 1, static_cast<int>(patience.count())) <= 0) {
      result.stalled = true;
      break;
    }
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      char in[16 * 1024];
      const ssize_t n = ::recv(fd, in, sizeof in, 0);
      if (n > 0) {
        // Bytes beyond the 64 KiB kept are still read and dropped, which keeps the connection
        // drained.
        const std::size_t room = keptReply - std::min(keptReply, result.received.size());
        result.received.append(in, std::min<std::size_t>(static_cast<std::size_t>(n), room));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        result.closedByServer = true;
        open = false;
      }
    }
    if (open && offset < total && (watch.revents & POLLOUT)) {
      // The head is sent alone until done, then the filler in pieces of up to 256 KiB. With a
      // 100-byte head and a size of 300 KiB, every offset from 100 on comes from the filler.
      const char* from = offset < head.size() ? head.data() + offset : filler.data();
      const std::size_t left =
          offset < head.size() ? head.size() - offset : std::min(filler.size(), total - offset);
      // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
      const ssize_t n = ::send(fd, from, left, MSG_NOSIGNAL);
      if (n > 0) {
        offset += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        result.closedByServer = true;
        open = false;
      }
    }
  }
  result.sent = offset;
  ::close(fd);
  return result;
}

std::size_t raiseOwnDescriptorLimit(std::size_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    // The new limit is capped at the hard limit, and it is read back so the caller sees the limit
    // actually in force.
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

std::size_t openDescriptors(int pid) {
  std::error_code ec;
  std::size_t count = 0;
  // An unreadable folder ends the count with what has been counted so far.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

std::size_t residentKiB(int pid) { return statusKiB(pid, "VmRSS:"); }
std::size_t peakResidentKiB(int pid) { return statusKiB(pid, "VmHWM:"); }
std::size_t softDescriptorLimit(int pid) { return descriptorLimitColumn(pid, 0); }
std::size_t hardDescriptorLimit(int pid) { return descriptorLimitColumn(pid, 1); }

}  // namespace qb::test
