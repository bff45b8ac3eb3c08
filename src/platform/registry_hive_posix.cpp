#include "platform/registry_hive_posix.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qb::platform {

Result<std::string> hiveDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quillbright";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("neither XDG_CONFIG_HOME nor HOME is set");
  return std::string(home) + "/.config/quillbright";
}

namespace {

// Keys are rows of a tree; names are looked up by their lower-cased form and keep the spelling
// they were created with. AUTOINCREMENT keeps the id of a deleted key from being reused, so an
// open key whose row is gone can never write into a newer key.
constexpr const char* schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  text BLOB NOT NULL,
  number INTEGER NOT NULL,
  PRIMARY KEY(key, folded)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

std::string systemError(std::string_view what, std::string_view path) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}



// Creates the folder and its missing parents, each private to the user.
Status makeDirs(const std::string& dir) {
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string prefix = dir.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(systemError("create folder", prefix));
    }
    if (at == std::string::npos) return {};
  }
}

// The database file's path, with its folder created. The file itself is left to SQLite: closing
// any descriptor of it here would drop the locks that this process's connections hold on it.
Result<std::string> hiveFile() {
  auto dir = hiveDir();
  if (!dir) return dir;
  if (auto made = makeDirs(*dir); !made) return std::unexpected(made.error());
  return *dir + "/registry.sqlite3";
}

// Makes a database file that SQLite has just created private to the user; its journal files
// take their mode from it. Its folder is private too, so the moment at SQLite's default mode
// exposes nothing.
Status makePrivate(const std::string& file) {
  if (::chmod(file.c_str(), 0600) != 0) return fail(systemError("chmod", file));
  return {};
}

// Connections this process has closed, kept to be opened again (Conn::open).
class IdleConnections {
 public:
  ~IdleConnections() {
    for (const Idle& idle : idle_) sqlite3_close_v2(idle.db);
  }

  sqlite3* take(const std::string& file, std::uint64_t device, std::uint64_t inode) {
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->file == file && it->device == device && it->inode == inode) {
        sqlite3* db = it->db;
        idle_.erase(it);
        return db;
      }
    }
    return nullptr;
  }

  void keep(sqlite3* db, std::string file, std::uint64_t device, std::uint64_t inode) {
    sqlite3* oldest = nullptr;
    {
      std::lock_guard lock(mu_);
      if (idle_.size() == maxIdle) {
        oldest = idle_.front().db;
        idle_.erase(idle_.begin());
      }
      idle_.push_back({db, std::move(file), device, inode});
    }
    sqlite3_close_v2(oldest);
  }

 private:
  static constexpr std::size_t maxIdle = 4;
  struct Idle {
    sqlite3* db;
    std::string file;
    std::uint64_t device, inode;
  };
  std::mutex mu_;
  std::vector<Idle> idle_;
};

IdleConnections& idleConnections() {
  static IdleConnections idle;
  return idle;
}

bool retryable(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

}  // namespace

static_assert(SQLITE_OK == 0, "Conn::noFailure stands for SQLITE_OK");

std::int64_t Row::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Row::text(int col) const {
  const void* data = sqlite3_column_blob(stmt_, col);
  const int size = sqlite3_column_bytes(stmt_, col);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

Result<Conn> Conn::open() {
  auto file = hiveFile();
  if (!file) return std::unexpected(file.error());
  struct stat before {};
  const bool existed = ::stat(file->c_str(), &before) == 0;
  if (existed) {
    if (sqlite3* idle = idleConnections().take(*file, before.st_dev, before.st_ino)) {
      Conn conn(idle);
      conn.file_ = *file;
      conn.device_ = before.st_dev;
      conn.inode_ = before.st_ino;
      return conn;
    }
  }
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file->c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Conn conn(raw);  // SQLite hands out a handle to close even when opening fails
  if (rc != SQLITE_OK) return fail("open " + *file + ": " + sqlite3_errstr(rc));
  if (!existed) {
    if (auto made = makePrivate(*file); !made) return std::unexpected(made.error());
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(std::chrono::milliseconds(lockWait).count()));
  if (auto ready = conn.setUp(); !ready) return std::unexpected(ready.error());
  struct stat now {};
  if (::stat(file->c_str(), &now) == 0) {
    conn.file_ = *file;
    conn.device_ = now.st_dev;
    conn.inode_ = now.st_ino;
  }
  return conn;
}

Conn::Conn(Conn&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      file_(std::move(other.file_)),
      device_(other.device_),
      inode_(other.inode_) {}

Conn::~Conn() {
  if (db_ == nullptr) return;
  // Only a connection that is known to be sound, outside any transaction, is kept.
  if (!file_.empty() && sqlite3_get_autocommit(db_)) {
    idleConnections().keep(db_, std::move(file_), device_, inode_);
  } else {
    sqlite3_close_v2(db_);
  }
}

Status Conn::run(const char* sql, std::initializer_list<Arg> args,
                 const std::function<void(const Row&)>& onRow) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return failed(rc);
  int index = 1;
  for (const Arg& arg : args) {
    rc = std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(raw, index, v);
          } else if constexpr (std::is_same_v<V, Blob>) {
            // A null pointer would bind SQL NULL rather than an empty value.
            if (v.bytes.empty()) return sqlite3_bind_zeroblob(raw, index, 0);
            return sqlite3_bind_blob64(raw, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
          } else {
            return sqlite3_bind_text64(raw, index, v.empty() ? "" : v.data(), v.size(),
                                       SQLITE_STATIC, SQLITE_UTF8);
          }
        },
        arg);
    if (rc != SQLITE_OK) return failed(rc);
    ++index;
  }
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (onRow) onRow(Row(raw));
  }
  if (rc != SQLITE_DONE) return failed(rc);
  return {};
}

std::int64_t Conn::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Conn::changes() const { return sqlite3_changes(db_); }

std::unexpected<Error> Conn::failed(int rc) {
  lastFailure_ = rc;
  return fail(sqlite3_errmsg(db_));
}

bool Conn::lastFailureRetryable() const { return retryable(lastFailure_); }

void Conn::rollbackOpenTransaction() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Conn::setUp() {
  auto wal = retrying([&]() -> Status {
    std::string mode;
    auto st = run("PRAGMA journal_mode", {}, [&](const Row& r) { mode = r.text(0); });
    if (st && mode != "wal") {
      st = run("PRAGMA journal_mode=WAL", {}, [&](const Row& r) { mode = r.text(0); });
    }
    if (st && mode != "wal") {
      lastFailure_ = SQLITE_BUSY;  // another connection still holds the file in its old mode
      return fail("cannot switch to WAL mode");
    }
    return st;
  });
  if (!wal) return wal;
  if (auto st = run("PRAGMA synchronous=NORMAL"); !st) return st;
  return transaction("BEGIN IMMEDIATE", [&]() -> Status {
    std::int64_t version = 0;
    auto st = run("PRAGMA user_version", {}, [&](const Row& r) { version = r.integer(0); });
    if (!st || version != 0) return st;
    if (const int rc = sqlite3_exec(db_, schemaSql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return failed(rc);
    }
    return {};
  });
}

}  // namespace qb::platform
