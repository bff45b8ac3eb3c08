#include "service/server.h"

#include <condition_variable>
#include <thread>

#include "service/reply.h"

namespace qb::service {
namespace {

// A flag raised once, that another thread can wait for with a time limit.
class StopSignal {
 public:
  void raise() {
    {
      std::lock_guard lock(m_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  // True when the signal was raised within `d`.
  bool waitFor(std::chrono::nanoseconds d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [this] { return raised_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace

Status Server::Serve(Listener listener) {
  {
    std::lock_guard lock(mu);
    sessions.clear();
    last = std::chrono::steady_clock::now();
  }
  HttpServer* http;
  {
    std::lock_guard lock(srvMu);
    srv = std::make_unique<HttpServer>([this](Request& r, ResponseWriter& w) { ServeHTTP(r, w); },
                                       httpOptions);
    if (shutdownRequested) srv->shutdown();
    http = srv.get();
  }
  StopSignal stop;
  std::thread watchdog([this, &stop] {
    watchIdle([&stop](std::chrono::nanoseconds d) { return stop.waitFor(d); });
  });
  Status served = http->serve(std::move(listener));
  stop.raise();
  watchdog.join();
  return served;
}

void Server::watchIdle(const std::function<bool(std::chrono::nanoseconds)>& waitForStop) {
  while (!waitForStop(watchdogPeriod)) {
    std::chrono::nanoseconds elapsed;
    {
      std::lock_guard lock(mu);
      elapsed = std::chrono::steady_clock::now() - last;
    }
    if (elapsed > Idle) {
      Shutdown();
      return;
    }
  }
}

void Server::Shutdown() {
  std::lock_guard lock(srvMu);
  shutdownRequested = true;
  if (srv) srv->shutdown();
}

void Server::touch() {
  std::lock_guard lock(mu);
  last = std::chrono::steady_clock::now();
}

std::string Server::host() const { return "127.0.0.1:" + std::to_string(Port); }

boost::urls::url Server::site() const {
  if (SiteFunc) {
    if (auto current = SiteFunc()) return *std::move(current);
  }
  return Site;
}

std::shared_ptr<const Session> Server::findSession(const std::string& token) {
  std::lock_guard lock(mu);
  auto it = sessions.find(token);
  return it == sessions.end() ? nullptr : it->second;
}

void Server::addSession(const std::string& token, Session session) {
  auto stored = std::make_shared<const Session>(std::move(session));
  std::lock_guard lock(mu);
  sessions[token] = std::move(stored);
}

void Server::ServeHTTP(Request& r, ResponseWriter& w) {
  if (r.host != host()) return writeError(w, "forbidden", 403);
  if (r.path.starts_with(controlPrefix)) return control(r, w);
  if (r.path.starts_with(apiPrefix)) return api(r, w);
  proxy(r, w);
}

void Server::api(Request& r, ResponseWriter& w) {
  const std::string_view origin = r.headers.get("Origin");
  if (!origin.empty() && origin != "http://" + host()) return writeError(w, "forbidden", 403);
  const std::string_view fetchSite = r.headers.get("Sec-Fetch-Site");
  if (!fetchSite.empty() && fetchSite != "same-origin") return writeError(w, "forbidden", 403);
  if (!findSession(std::string(r.headers.get("X-QB-Token")))) {
    return writeError(w, "unknown session", 401);
  }
  touch();
  // The file operations of a session arrive with the file-access API.
  writeError(w, "404 page not found", 404);
}

void Server::proxy(Request& r, ResponseWriter& w) {
  if (r.method != "GET" && r.method != "HEAD") return writeError(w, "method not allowed", 405);
  // The website's pages arrive with the site proxy.
  writeError(w, "404 page not found", 404);
}

}  // namespace qb::service
