/*
 * Starts the built executable in serve mode on a free loopback port with a fresh random secret,
 * optionally through /bin/sh to lower its open-file limits. The constructor then polls the hello
 * endpoint for up to 60 seconds, and ready() reports whether it ever answered 200.
 */
#include "support/running_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>
#include <vector>

#include "settings/random.h"
#include "settings/store.h"
#include "support/raw_http.h"

namespace qb::test {

int freePort() {
  boost::asio::io_context io;
  // Port 0 lets the system choose; the acceptor closes on return, so another process can take the
  // port before the service binds it.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

RunningService::RunningService(std::size_t softDescriptorLimit, std::size_t hardDescriptorLimit)
    : port_(freePort()), secret_(settings::randomHex(32)) {
  std::vector<std::string> args{QB_EXE,     "serve", "--port", std::to_string(port_),
                                "--secret", secret_, "--site", std::string(settings::defaultSite),
                                "--idle",   "1h"};
  std::string limits;
  // "ulimit -n" sets both soft and hard limits, so it runs first and "-S -n" then lowers only the
  // soft one.
  if (hardDescriptorLimit != 0)
    limits += "ulimit -n " + std::to_string(hardDescriptorLimit) + " && ";
  if (softDescriptorLimit != 0) {
    limits += "ulimit -S -n " + std::to_string(softDescriptorLimit) + " && ";
  }
  if (!limits.empty()) {
    // sh -c puts the executable in $0 and the rest in $@; exec replaces the shell, so the service
    // itself runs under the limits.
    args.insert(args.begin(), {"/bin/sh", "-c", limits + "exec \"$0\" \"$@\""});
  }
  child_ = std::make_unique<ChildProcess>(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each attempt waits up to 500 ms, then 20 ms between attempts.
  while (!ready_ && std::chrono::steady_clock::now() < deadline) {
    ready_ = helloAnswers(std::chrono::milliseconds(500));
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string RunningService::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string RunningService::helloRequest() const {
  return "GET /__qb/control/hello HTTP/1.1\r\nHost: " + host() + "\r\nX-QB-Secret: " + secret_ +
         "\r\n\r\n";
}

bool RunningService::helloAnswers(std::chrono::milliseconds patience) const {
  RawConnection connection(port_, patience);
  // Each check opens a new connection, so one stuck connection cannot hide a working service.
  if (!connection.connected() || !connection.send(helloRequest())) return false;
  auto reply = connection.readReply();
  return reply && reply->status == 200;
}

}  // namespace qb::test
