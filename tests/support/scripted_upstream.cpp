/*
 * Records each request the endpoint delivers, its body read whole and checked against bodyByte,
 * then runs the script that answer last set; mu_ guards the script and the record that serve
 * shares with answer and seen.
 */
#include "support/scripted_upstream.h"

#include <array>
#include <utility>

namespace qb::test {

// Stays within 'A' to 'A' + 60; offset 0 gives 'A', and offset 1 gives 'A' + 31.
char bodyByte(std::size_t offset) {
  return static_cast<char>('A' + (offset * 31 + offset / 4093) % 61);
}

std::string generated(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = bodyByte(i);
  return out;
}

ScriptedUpstream::ScriptedUpstream()
    : endpoint_(std::in_place,
                [this](service::Request& r, service::ResponseWriter& w) { serve(r, w); }) {
  // Kept apart so that url still works once goOffline has destroyed the endpoint.
  origin_ = endpoint_->url("");
}

void ScriptedUpstream::answer(service::Handler script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::vector<SeenRequest> ScriptedUpstream::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::string ScriptedUpstream::url(std::string_view path) const {
  return origin_ + std::string(path);
}

void ScriptedUpstream::goOffline() { endpoint_.reset(); }

void ScriptedUpstream::serve(service::Request& r, service::ResponseWriter& w) {
  SeenRequest seen;
  seen.method = r.method;
  seen.target = r.target;
  seen.headers = r.headers;
  std::array<char, 64 * 1024> piece;
  for (;;) {
    auto n = r.body->read(piece);
    if (!n || *n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      if (piece[i] != bodyByte(seen.bodySize + i)) seen.bodyAsGenerated = false;
    }
    if (seen.body.size() < piece.size()) seen.body.append(piece.data(), *n);
    seen.bodySize += *n;
  }
  service::Handler script;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
    // Copied under the lock and run outside it, so a slow script holds up neither answer nor seen.
    script = script_;
  }
  if (script) script(r, w);
}

}  // namespace qb::test
