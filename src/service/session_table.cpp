/*
 * Keeps each session as a shared const object under its token; find hands out that pointer, so a
 * caller keeps its session after the lock is released.
 */
#include "service/session_table.h"

#include <utility>

namespace qb::service {

void SessionTable::add(const std::string& token, Session session) {
  // Built before locking, so the allocation holds no other connection waiting.
  auto stored = std::make_shared<const Session>(std::move(session));
  std::lock_guard lock(mu_);
  // A repeated token replaces the stored session; earlier holders keep the old one.
  sessions_[token] = std::move(stored);
}

std::shared_ptr<const Session> SessionTable::find(std::string_view token) const {
  std::lock_guard lock(mu_);
  const auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : it->second;
}

}  // namespace qb::service
