// Measures the local service: time from start to the first answered hello, hello latency over
// one keep-alive connection, alone and beside thousands of idle and slow connections, requests
// per second from wrk, what each open connection costs, and the resident memory when idle and
// after a flood of unfinished headers. Prints one table.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, handed unchanged to each spawned service.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

// startRuns services are started one after another to time startup. helloRequests and
// crowdedRequests are sequential keep-alive hellos, timed alone and beside the crowd. crowdIdle
// and crowdSlow size that crowd, and unfinishedHeaders is how many connections get flooded with an
// endless header.
constexpr int startRuns = 20;
constexpr int helloRequests = 20000;
constexpr int crowdIdle = 2000;
constexpr int crowdSlow = 500;
constexpr int crowdedRequests = 5000;
constexpr int unfinishedHeaders = 1000;

// The acceptor binds loopback port 0, so the kernel picks a free port, and this reads it back; the
// acceptor closes on return, leaving the port for the service to bind.
int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// 64 characters, each picked by random_device modulo 16; the service is started with this secret
// and every hello carries it in X-QB-Secret.
std::string randomSecret() {
  std::random_device random;
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += "0123456789abcdef"[random() % 16];
  return hex;
}

// One service process per object: the constructor spawns it and the destructor ends it, so a
// Service's scope bounds the server's life; pid stays -1 until the spawn.
struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string secret;

  // Port and secret are fixed before the spawn so that the command line and every later request
  // agree; argv points into args, which lives until posix_spawn has returned.
  Service() : port(freePort()), secret(randomSecret()) {
    std::vector<std::string> args{QB_EXE,     "serve", "--port", std::to_string(port),
                                  "--secret", secret,  "--site", QB_DEFAULT_SITE};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, QB_EXE, nullptr, nullptr, argv.data(), environ);
  }
  ~Service() {
    // SIGTERM, then waitpid, so the child is reaped before the next Service starts on another
    // port.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::string hello() const {
    // Built fresh on each call, with no body and no Connection field, so under HTTP/1.1 the
    // connection stays open for the next request.
    return "GET /__qb/control/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-QB-Secret: " + secret + "\r\n\r\n";
  }
};

// Sends one request on the socket and reads one reply with a Content-Length body.
bool exchange(tcp::socket& socket, const std::string& request, std::string& buffer) {
  // Errors come back through ec instead of being thrown, so a refused or dropped connection just
  // yields false.
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  if (ec) return false;
  // `buffer` holds bytes left over from earlier reads and is consumed one reply at a time, so
  // every exchange on one socket must share the same buffer.
  for (;;) {
    const auto headerEnd = buffer.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      // The length counts only when that exact spelling lies before the header's end; otherwise
      // the body is taken as empty. Example: a header ending at offset 100 with "Content-Length:
      // 12" needs 116 buffered bytes.
      const auto lengthAt = buffer.find("Content-Length: ");
      const std::size_t length =
          lengthAt < headerEnd ? std::stoul(buffer.substr(lengthAt + 16)) : 0;
      if (buffer.size() >= headerEnd + 4 + length) {
        // The reply is cut from the buffer whether or not it was a 200, so the next exchange
        // starts at the next reply.
        const bool ok = buffer.starts_with("HTTP/1.1 200");
        buffer.erase(0, headerEnd + 4 + length);
        return ok;
      }
    }
    char chunk[4096];
    // A blocking read; end of stream or any error ends the exchange with false.
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    buffer.append(chunk, n);
  }
}

std::optional<double> startToFirstHelloMs() {
  // The clock starts before the spawn, so the time includes process start-up as well as the
  // service getting ready to answer.
  const auto start = Clock::now();
  Service service;
  boost::asio::io_context io;
  // A fresh socket and buffer on every attempt, retried every 200 us until the first good hello or
  // 5 s; the Service destructor stops the process on either path.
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

// Sorts a copy and takes index floor(p*n), clamped to n-1; needs at least one value. Example:
// n=20000, p=0.99 gives index 19800; n=20, p=0.5 gives index 10.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * values.size()))];
}

// Each entry of /proc/<pid>/fd is one descriptor the service has open, so this works only on
// Linux.
long openDescriptors(pid_t pid) {
  long count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // VmRSS is given in kB; stol skips the blanks after the colon and stops at " kB". -1 means no
    // such line was found.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string wrkRequestsPerSecond(const Service& service) {
  // The output of wrk with 2 threads, 16 connections and 5 s, stderr merged in; the result stays
  // text so that a failure shows in the table in place of a rate.
  const std::string command = "wrk -t2 -c16 -d5s -H 'X-QB-Secret: " + service.secret +
                              "' http://127.0.0.1:" + std::to_string(service.port) +
                              "/__qb/control/hello 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "wrk failed";
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe)) output += line;
  // A non-zero exit status, which includes the shell not finding wrk.
  if (pclose(pipe) != 0) return "wrk not available";
  const auto at = output.find("Requests/sec:");
  if (at == std::string::npos) return "no result";
  // From after the 13 characters of "Requests/sec:" to the end of that line; the leading blanks go
  // next.
  std::string value = output.substr(at + 13, output.find('\n', at) - at - 13);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// A raw loopback connection to the service; closed when destroyed.
struct RawSocket {
  // -1 means no connection: creating the socket or connecting failed, and callers test this before
  // use.
  int fd = -1;
  explicit RawSocket(int port) {
    // SOCK_CLOEXEC keeps these descriptors from being inherited by any process spawned later.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  // Leaves the source at -1 so that only one object closes the descriptor; vector<RawSocket> moves
  // its elements when it grows.
  RawSocket(RawSocket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
  bool sendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
      // A loop, because send may take only part; MSG_NOSIGNAL turns a closed peer into an error
      // instead of a SIGPIPE that would end the bench, and n <= 0 also covers EAGAIN on a
      // non-blocking socket.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until a whole reply with a Content-Length body has arrived.
  bool readReply() const {
    // Unlike exchange, no leftover bytes are kept and the status is not checked, which suits one
    // request per connection.
    std::string in;
    char chunk[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = in.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(in.substr(at + 16)) : 0;
        if (in.size() >= end + 4 + length) return true;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      in.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

void raiseOwnDescriptorLimit() {
  rlimit limit{};
  // Raises the soft limit to the hard one so the bench can hold thousands of sockets at once;
  // failures are ignored.
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

struct Latency {
  // In microseconds, with count the number of replies timed; all zero when none was timed.
  double median = 0;
  double p99 = 0;
  std::size_t count = 0;
};

Latency helloLatency(const Service& service, int requests) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), (unsigned short)service.port}, ec);
  std::string buffer;
  std::vector<double> latencies;
  // One keep-alive connection, requests one after another, each timed from before the write until
  // the whole reply is in; the first failure stops the loop, so count can be below `requests`.
  for (int i = 0; !ec && i < requests; ++i) {
    const auto t0 = Clock::now();
    if (!exchange(socket, service.hello(), buffer)) break;
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (latencies.empty()) return {};
  return {percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size()};
}

struct Crowd {
  // The sockets keep the connections open for as long as the Crowd lives; the before and after
  // fields are the service's descriptor counts and resident KiB.
  std::vector<RawSocket> sockets;
  long descriptorsBefore = 0, descriptorsAfter = 0, kibBefore = 0, kibAfter = 0;
};

// Opens `idle` connections that each had one hello answered and `slow` ones stuck halfway
// through a header, and reads what they cost the service.
Crowd openCrowd(const Service& service, int idle, int slow) {
  Crowd crowd;
  crowd.descriptorsBefore = openDescriptors(service.pid);
  crowd.kibBefore = residentKiB(service.pid);
  // Each idle connection gets one hello answered, so the service has surely accepted it and parsed
  // a request; the loop stops at the first failure.
  for (int i = 0; i < idle; ++i) {
    RawSocket& socket = crowd.sockets.emplace_back(service.port);
    if (socket.fd < 0 || !socket.sendAll(service.hello()) || !socket.readReply()) break;
  }
  for (int i = 0; i < slow; ++i) {
    RawSocket& socket = crowd.sockets.emplace_back(service.port);
    if (socket.fd < 0 ||
        !socket.sendAll("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")) {
      break;
    }
  }
  // Gives the service time to take in the last connections before the second snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  crowd.descriptorsAfter = openDescriptors(service.pid);
  crowd.kibAfter = residentKiB(service.pid);
  return crowd;
}

// Opens `count` connections, sends each up to 1 MiB of a header that never ends, cuts them all,
// and gives the service's resident memory five seconds later.
long residentAfterUnfinishedHeaders(const Service& service, int count) {
  // Each connection gets the head in its first send and 64 KiB filler pieces after that, up to
  // perConnection bytes in all, so the header never ends.
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ";
  const std::string filler(64 * 1024, 'h');
  constexpr std::size_t perConnection = 1024 * 1024;
  std::vector<RawSocket> sockets;
  std::vector<std::size_t> sent;
  for (int i = 0; i < count; ++i) {
    RawSocket& socket = sockets.emplace_back(service.port);
    // Non-blocking, so a socket whose send buffer is full returns at once instead of stalling the
    // whole round.
    if (socket.fd >= 0) ::fcntl(socket.fd, F_SETFL, O_NONBLOCK);
    sent.push_back(0);
  }
  // Round after round, each connection gets what its socket takes, until all are done or none
  // moves any more (the service has answered 431 and closed them).
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      // Skips sockets that never connected and those that already got their full 1 MiB.
      if (sockets[i].fd < 0 || sent[i] >= perConnection) continue;
      const std::string_view piece =
          sent[i] == 0 ? std::string_view(head) : std::string_view(filler);
      const ssize_t n = ::send(sockets[i].fd, piece.data(),
                               std::min(piece.size(), perConnection - sent[i]), MSG_NOSIGNAL);
      // n <= 0 (a full buffer or a connection the service closed) is no progress; the outer loop
      // ends after a round in which no socket took a byte.
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        moved = true;
      }
    }
  }
  // Clearing closes every connection; the 5 s wait gives the service time to free their buffers
  // before RSS is read.
  sockets.clear();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return residentKiB(service.pid);
}

}  // namespace

int main() {
  // Done first, before any socket is opened.
  raiseOwnDescriptorLimit();
  std::vector<double> starts;
  // Each run starts and stops its own service; failed runs are dropped, so the median is over
  // successes only, and the bench gives up only when every run failed.
  for (int i = 0; i < startRuns; ++i) {
    if (auto ms = startToFirstHelloMs()) starts.push_back(*ms);
  }
  if (starts.empty()) {
    std::fprintf(stderr, "the service never answered\n");
    return 1;
  }

  // One long-lived service for every other measure; the loop waits up to 5 s for its first hello.
  Service service;
  boost::asio::io_context io;
  tcp::socket socket(io);
  std::string buffer;
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(5);) {
    boost::system::error_code ec;
    // Assigning a new socket closes the one from the failed attempt.
    socket = tcp::socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), (unsigned short)service.port}, ec);
    if (!ec && exchange(socket, service.hello(), buffer)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Lets the service settle before the idle memory is read; this warm-up connection stays open
  // through the measurements that follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long idleKiB = residentKiB(service.pid);

  // The order matters: latency alone, then wrk's load, then memory after that load, and only then
  // the crowd.
  const Latency alone = helloLatency(service, helloRequests);
  const std::string rps = wrkRequestsPerSecond(service);
  const long afterLoadKiB = residentKiB(service.pid);

  Latency crowded;
  double descriptorsPerConnection = 0, kibPerConnection = 0;
  {
    const Crowd crowd = openCrowd(service, crowdIdle, crowdSlow);
    crowded = helloLatency(service, crowdedRequests);
    const double open = static_cast<double>(crowd.sockets.size());
    // The growth divided by the crowd's socket count, 2500 when all connected; e.g. 2500 more
    // descriptors gives 1.00.
    descriptorsPerConnection = (crowd.descriptorsAfter - crowd.descriptorsBefore) / open;
    kibPerConnection = (crowd.kibAfter - crowd.kibBefore) / open;
  }
  // Gives the service time to handle the crowd's closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long afterHeadersKiB = residentAfterUnfinishedHeaders(service, unfinishedHeaders);

  // A Markdown table; the aim column holds the targets, blank where there is none.
  std::printf("| measure | value | aim |\n|---|---|---|\n");
  std::printf("| start to first hello, median of %zu | %.1f ms | < 50 ms |\n", starts.size(),
              percentile(starts, 0.5));
  std::printf("| hello latency, median (keep-alive, %zu requests) | %.0f us | < 1000 us |\n",
              alone.count, alone.median);
  std::printf("| hello latency, p99 | %.0f us | |\n", alone.p99);
  std::printf("| hello requests per second (wrk, 2 threads, 16 connections, 5 s) | %s | |\n",
              rps.c_str());
  std::printf(
      "| hello latency beside %d idle and %d slow-header connections, median (%zu requests) | "
      "%.0f us | |\n",
      crowdIdle, crowdSlow, crowded.count, crowded.median);
  std::printf("| hello latency beside them, p99 | %.0f us | < 5000 us |\n", crowded.p99);
  std::printf("| descriptors per open connection | %.2f | |\n", descriptorsPerConnection);
  std::printf("| resident memory per open connection | %.1f KiB | |\n", kibPerConnection);
  // KiB divided by 1024 gives MiB.
  std::printf("| idle resident memory | %.1f MiB | < 8 MiB |\n", idleKiB / 1024.0);
  std::printf("| resident memory after the load | %.1f MiB | |\n", afterLoadKiB / 1024.0);
  std::printf(
      "| resident memory 5 s after %d connections with 1 MiB of unfinished header were cut | "
      "%.1f MiB | < 32 MiB |\n",
      unfinishedHeaders, afterHeadersKiB / 1024.0);
  return 0;
}
