#pragma once

// The real executable running as the local service in test mode, on a free loopback port, ended
// at the end of the scope.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace qb::test {

class RunningService {
 public:
  // Starts the service and waits until its hello answers. With a non-zero
  // `softDescriptorLimit` the service starts under that soft limit on open files; with a non-zero
  // `hardDescriptorLimit`, under that hard limit, which it cannot raise.
  explicit RunningService(std::size_t softDescriptorLimit = 0, std::size_t hardDescriptorLimit = 0);

  bool ready() const { return ready_; }
  int port() const { return port_; }
  const std::string& secret() const { return secret_; }
  int pid() const { return child_->pid(); }
  // "127.0.0.1:<port>"
  std::string host() const;
  // A complete hello request with the right Host and secret.
  std::string helloRequest() const;
  // Whether a new connection's hello is answered 200 within `patience`.
  bool helloAnswers(std::chrono::milliseconds patience = std::chrono::seconds(60)) const;

 private:
  int port_;
  std::string secret_;
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

// A loopback port that was free a moment ago.
int freePort();

}  // namespace qb::test
