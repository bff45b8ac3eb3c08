#pragma once

// The open compare sessions, by token. Shared by every connection; its lock is held for one map
// access only. Sessions are never changed or removed: they end with the process.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "service/session.h"

namespace qb::service {

class SessionTable {
 public:
  void add(const std::string& token, Session session);
  // The session stored under `token`, or null.
  std::shared_ptr<const Session> find(std::string_view token) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Session>, std::less<>> sessions_;
};

}  // namespace qb::service
