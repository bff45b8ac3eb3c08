#include "service/server.h"

#include <thread>
#include <utility>

#include "service/routes.h"
#include "service/site/cache.h"

namespace qb::service {
namespace {

// Room is always kept for the control protocol, whatever the other connections do.
HttpServerOptions httpOptions(HttpServerOptions options) {
  options.reservedPrefix = std::string(controlPrefix);
  return options;
}

}  // namespace

Server::Server(ServiceConfig config)
    : config_(std::move(config)),
      client_({.timeout = config_.siteTimeout}),
      fetchMemory_(config_.siteMemory),
      cache_(config_.CacheDir),
      http_(std::make_unique<HttpServer>(
          [this](Request& r, ResponseWriter& w) { ServeHTTP(r, w); }, httpOptions(config_.http),
          [this](Request& r, ResponseWriter& w) { return answerOnLoop(r, w); })),
      last_(std::chrono::steady_clock::now()) {}

// The HTTP server goes first: it waits for every handler, and handlers use the rest.
Server::~Server() { http_.reset(); }

Status Server::Serve(Listener listener) {
  // Before any request: pruning never meets a load or save of this service.
  cache_.prune();
  touch();
  {
    std::lock_guard lock(mu_);
    stopWatching_ = false;
  }
  std::thread watchdog([this] { watchIdle(); });
  Status served = http_->serve(std::move(listener));
  {
    std::lock_guard lock(mu_);
    stopWatching_ = true;
  }
  wakeWatchdog_.notify_all();
  watchdog.join();
  return served;
}

// Looks every watchdogPeriod; ends the service once it has gone unused for longer than Idle.
void Server::watchIdle() {
  std::unique_lock lock(mu_);
  while (!wakeWatchdog_.wait_for(lock, config_.watchdogPeriod, [this] { return stopWatching_; })) {
    if (std::chrono::steady_clock::now() - last_ > config_.Idle) {
      lock.unlock();
      Shutdown();
      return;
    }
  }
}

void Server::Shutdown() { http_->shutdown(); }

void Server::touch() {
  std::lock_guard lock(mu_);
  last_ = std::chrono::steady_clock::now();
}

std::string Server::host() const { return "127.0.0.1:" + std::to_string(config_.Port); }

boost::urls::url Server::site() const {
  if (config_.SiteFunc) {
    if (auto current = config_.SiteFunc()) return *std::move(current);
  }
  return config_.Site;
}

}  // namespace qb::service
