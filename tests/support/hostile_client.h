#pragma once

// A client that behaves as a hostile local process would: it floods a connection with bytes the
// server did not ask for, or opens connections and leaves them hanging. And what such a client
// can see of the server process from outside: its descriptors and its memory.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qb::test {

struct FloodResult {
  std::size_t sent = 0;         // bytes the server took
  std::string received;         // what it answered, up to 64 KiB
  bool closedByServer = false;  // it ended the connection
  bool stalled = false;         // nothing moved either way for `patience`
  int status() const;           // the status of the first reply received, or 0
};

// Connects to 127.0.0.1:port, sends `head`, then `size` bytes of `fill`, reading whatever comes
// back meanwhile, until everything is sent (then it waits up to `patience` for the server to
// close), the server closes, or nothing moves for `patience`.
FloodResult flood(int port, std::string_view head, std::size_t size, char fill = 'a',
                  std::chrono::milliseconds patience = std::chrono::seconds(5));

// Raises this process's soft descriptor limit to at least `wanted` (up to the hard limit) and
// gives the soft limit then in force.
std::size_t raiseOwnDescriptorLimit(std::size_t wanted);

// What /proc tells of a process.
std::size_t openDescriptors(int pid);
std::size_t residentKiB(int pid);
std::size_t peakResidentKiB(int pid);
// The soft and hard limits on open files; 0 for unlimited.
std::size_t softDescriptorLimit(int pid);
std::size_t hardDescriptorLimit(int pid);

}  // namespace qb::test
