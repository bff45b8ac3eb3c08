// Measures the local service: time from start to the first answered hello, hello latency over
// one keep-alive connection, requests per second from wrk, and the idle service's resident
// memory. Prints one table.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

constexpr int startRuns = 20;
constexpr int helloRequests = 20000;

int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

std::string randomSecret() {
  std::random_device random;
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += "0123456789abcdef"[random() % 16];
  return hex;
}

struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string secret;

  Service() : port(freePort()), secret(randomSecret()) {
    std::vector<std::string> args{QB_EXE,     "serve", "--port", std::to_string(port),
                                  "--secret", secret,  "--site", "https://quillbright.app"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, QB_EXE, nullptr, nullptr, argv.data(), environ);
  }
  ~Service() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string hello() const {
    return "GET /__qb/control/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-QB-Secret: " + secret + "\r\n\r\n";
  }
};

// Sends one request on the socket and reads one reply with a Content-Length body.
bool exchange(tcp::socket& socket, const std::string& request, std::string& buffer) {
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  if (ec) return false;
  for (;;) {
    const auto headerEnd = buffer.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      const auto lengthAt = buffer.find("Content-Length: ");
      const std::size_t length =
          lengthAt < headerEnd ? std::stoul(buffer.substr(lengthAt + 16)) : 0;
      if (buffer.size() >= headerEnd + 4 + length) {
        const bool ok = buffer.starts_with("HTTP/1.1 200");
        buffer.erase(0, headerEnd + 4 + length);
        return ok;
      }
    }
    char chunk[4096];
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    buffer.append(chunk, n);
  }
}

std::optional<double> startToFirstHelloMs() {
  const auto start = Clock::now();
  Service service;
  boost::asio::io_context io;
  while (Clock::now() - start < std::chrono::seconds(5)) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), (unsigned short)service.port}, ec);
    std::string buffer;
    if (!ec && exchange(socket, service.hello(), buffer)) {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * values.size()))];
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string wrkRequestsPerSecond(const Service& service) {
  const std::string command = "wrk -t2 -c16 -d5s -H 'X-QB-Secret: " + service.secret +
                              "' http://127.0.0.1:" + std::to_string(service.port) +
                              "/__qb/control/hello 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "wrk failed";
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe)) output += line;
  if (pclose(pipe) != 0) return "wrk not available";
  const auto at = output.find("Requests/sec:");
  if (at == std::string::npos) return "no result";
  std::string value = output.substr(at + 13, output.find('\n', at) - at - 13);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

}  // namespace

int main() {
  std::vector<double> starts;
  for (int i = 0; i < startRuns; ++i) {
    if (auto ms = startToFirstHelloMs()) starts.push_back(*ms);
  }
  if (starts.empty()) {
    std::fprintf(stderr, "the service never answered\n");
    return 1;
  }

  Service service;
  boost::asio::io_context io;
  tcp::socket socket(io);
  std::string buffer;
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(5);) {
    boost::system::error_code ec;
    socket = tcp::socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), (unsigned short)service.port}, ec);
    if (!ec && exchange(socket, service.hello(), buffer)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long idleKiB = residentKiB(service.pid);

  std::vector<double> latencies;
  latencies.reserve(helloRequests);
  for (int i = 0; i < helloRequests; ++i) {
    const auto t0 = Clock::now();
    if (!exchange(socket, service.hello(), buffer)) break;
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const std::string rps = wrkRequestsPerSecond(service);
  const long afterLoadKiB = residentKiB(service.pid);

  std::printf("| measure | value | aim |\n|---|---|---|\n");
  std::printf("| start to first hello, median of %zu | %.1f ms | < 50 ms |\n", starts.size(),
              percentile(starts, 0.5));
  std::printf("| hello latency, median (keep-alive, %zu requests) | %.0f us | < 1000 us |\n",
              latencies.size(), percentile(latencies, 0.5));
  std::printf("| hello latency, p99 | %.0f us | |\n", percentile(latencies, 0.99));
  std::printf("| hello requests per second (wrk, 2 threads, 16 connections, 5 s) | %s | |\n",
              rps.c_str());
  std::printf("| idle resident memory | %.1f MiB | < 8 MiB |\n", idleKiB / 1024.0);
  std::printf("| resident memory after the load | %.1f MiB | |\n", afterLoadKiB / 1024.0);
  return 0;
}
