#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/registry.h"
#include "platform/text.h"

namespace qb::platform {

namespace {

using namespace std::chrono_literals;

// How long one operation waits, in all, for locks that other connections hold.
constexpr auto lockWait = 10s;
// The parent id of the keys directly below the hive root; real ids start at 1.
constexpr std::int64_t rootId = 0;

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

// $XDG_CONFIG_HOME/quillbright, or ~/.config/quillbright when that is unset, empty or relative.
Result<std::string> hiveDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quillbright";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail("neither XDG_CONFIG_HOME nor HOME is set");
  return std::string(home) + "/.config/quillbright";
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

bool retryable(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

// Value data is bound as a blob so that text comes back byte for byte.
struct Blob {
  std::string_view bytes;
};
using Arg = std::variant<std::int64_t, std::string_view, Blob>;

// One result row of a query.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    const int size = sqlite3_column_bytes(stmt_, col);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

 private:
  sqlite3_stmt* stmt_;
};

// One SQLite connection. It remembers the code of the last failed call, so that a transaction
// that met another connection's lock can be run again from its start.
class Conn {
 public:
  static Result<Conn> open() {
    auto file = hiveFile();
    if (!file) return std::unexpected(file.error());
    struct stat before {};
    const bool existed = ::stat(file->c_str(), &before) == 0;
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
    return conn;
  }

  Conn(Conn&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Conn& operator=(Conn&&) = delete;
  ~Conn() { sqlite3_close_v2(db_); }

  // Runs one statement with `args` bound to ?1, ?2, ... and hands each result row to `onRow`.
  Status run(const char* sql, std::initializer_list<Arg> args = {},
             const std::function<void(const Row&)>& onRow = {}) {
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

  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

  // Runs `body` (which returns a Result) again from its start while it fails on a lock that the
  // busy handler does not wait for, such as switching a new file to WAL, up to lockWait in all.
  template <class Body>
  auto retrying(Body&& body) -> decltype(body()) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    auto pause = 1ms;
    for (;;) {
      lastFailure_ = SQLITE_OK;
      auto result = body();
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      if (result || !retryable(lastFailure_) || std::chrono::steady_clock::now() >= deadline) {
        return result;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  // Runs `body` in one transaction started by `begin`, committing when it succeeds. Writers use
  // "BEGIN IMMEDIATE" so that they queue for the write lock before they read anything.
  template <class Body>
  auto transaction(const char* begin, Body&& body) -> decltype(body()) {
    return retrying([&]() -> decltype(body()) {
      if (auto st = run(begin); !st) return std::unexpected(st.error());
      auto result = body();
      if (!result) return result;
      if (auto st = run("COMMIT"); !st) return std::unexpected(st.error());
      return result;
    });
  }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}

  std::unexpected<Error> failed(int rc) {
    lastFailure_ = rc;
    return fail(sqlite3_errmsg(db_));
  }

  // Puts the file in WAL mode and creates the tables, once per file.
  Status setUp() {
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

  sqlite3* db_;
  int lastFailure_ = SQLITE_OK;
};

std::string fold(std::string_view name) { return toLowerUnicode(name); }

// "registry: <op> <what>: <reason>", keeping the kind.
Error annotate(std::string_view op, std::string_view what, Error error) {
  error.message = "registry: " + std::string(op) + " " + std::string(what) + ": " + error.message;
  return error;
}

std::string valuePath(std::string_view keyPath, std::string_view name) {
  return std::string(keyPath) + "\\" + std::string(name);
}

// The elements of a backslash-separated key path; nullopt when the path or any element is empty.
std::optional<std::vector<std::string_view>> splitPath(std::string_view path) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view element = path.substr(start, end - start);
    if (element.empty()) return std::nullopt;
    elements.push_back(element);
    if (end == std::string_view::npos) return elements;
    start = end + 1;
  }
}

// The id of the child `name` of key `parent`, or nullopt when there is none.
Result<std::optional<std::int64_t>> findChild(Conn& conn, std::int64_t parent,
                                              std::string_view name) {
  std::optional<std::int64_t> id;
  auto st =
      conn.run("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
               {parent, std::string_view(fold(name))}, [&](const Row& r) { id = r.integer(0); });
  if (!st) return std::unexpected(st.error());
  return id;
}

// The id of the key at the path; ErrorKind::notFound when any element is missing.
Result<std::int64_t> findKey(Conn& conn, const std::vector<std::string_view>& elements) {
  std::int64_t id = rootId;
  for (std::string_view element : elements) {
    auto child = findChild(conn, id, element);
    if (!child) return std::unexpected(child.error());
    if (!*child) return fail("not found", ErrorKind::notFound);
    id = **child;
  }
  return id;
}

Status requireKey(Conn& conn, std::int64_t id) {
  bool exists = false;
  auto st = conn.run("SELECT 1 FROM keys WHERE id = ?1", {id}, [&](const Row&) { exists = true; });
  if (!st) return st;
  if (!exists) return fail("the key was deleted", ErrorKind::notFound);
  return {};
}

RegValue decodeValue(const Row& row) {
  RegValue value;
  value.type = static_cast<RegType>(row.integer(0));
  switch (value.type) {
    case RegType::sz:
    case RegType::expandSz:
      value.text = row.text(1);
      break;
    case RegType::dword:
    case RegType::qword:
      value.number = static_cast<std::uint64_t>(row.integer(2));
      break;
  }
  return value;
}

}  // namespace

struct RegKey::Impl {
  Impl(Conn c, std::int64_t i, std::string p, RegAccess a)
      : conn(std::move(c)), id(i), path(std::move(p)), access(a) {}

  Conn conn;  // this key's own connection, used by one operation at a time
  std::mutex mu;
  const std::int64_t id;
  const std::string path;
  const RegAccess access;
};

RegKey::RegKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

Result<RegKey> RegKey::open(std::string_view path, RegAccess access) {
  const auto elements = splitPath(path);
  if (!elements) return std::unexpected(annotate("open", path, Error{"bad key path"}));
  auto conn = Conn::open();
  if (!conn) return std::unexpected(annotate("open", path, conn.error()));
  auto id = conn->transaction("BEGIN", [&] { return findKey(*conn, *elements); });
  if (!id) return std::unexpected(annotate("open", path, id.error()));
  return RegKey(std::make_unique<Impl>(std::move(*conn), *id, std::string(path), access));
}

Result<RegKey> RegKey::create(std::string_view path) {
  const auto elements = splitPath(path);
  if (!elements) return std::unexpected(annotate("create", path, Error{"bad key path"}));
  auto conn = Conn::open();
  if (!conn) return std::unexpected(annotate("create", path, conn.error()));
  auto id = conn->transaction("BEGIN IMMEDIATE", [&]() -> Result<std::int64_t> {
    std::int64_t id = rootId;
    for (std::string_view element : *elements) {
      auto child = findChild(*conn, id, element);
      if (!child) return std::unexpected(child.error());
      if (*child) {
        id = **child;
        continue;
      }
      auto st = conn->run("INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)",
                          {id, element, std::string_view(fold(element))});
      if (!st) return std::unexpected(st.error());
      id = conn->lastInsertId();
    }
    return id;
  });
  if (!id) return std::unexpected(annotate("create", path, id.error()));
  return RegKey(std::make_unique<Impl>(std::move(*conn), *id, std::string(path), RegAccess::write));
}

Result<RegValue> RegKey::read(std::string_view name) const {
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto value = conn.transaction("BEGIN", [&]() -> Result<RegValue> {
    if (auto alive = requireKey(conn, impl_->id); !alive) return std::unexpected(alive.error());
    std::optional<RegValue> found;
    auto st = conn.run("SELECT type, text, number FROM vals WHERE key = ?1 AND folded = ?2",
                       {impl_->id, std::string_view(fold(name))},
                       [&](const Row& r) { found = decodeValue(r); });
    if (!st) return std::unexpected(st.error());
    if (!found) return fail("not found", ErrorKind::notFound);
    return *found;
  });
  if (!value) return std::unexpected(annotate("read", valuePath(impl_->path, name), value.error()));
  return value;
}

Status RegKey::write(std::string_view name, const RegValue& value) {
  if (impl_->access != RegAccess::write) {
    return std::unexpected(annotate("write", valuePath(impl_->path, name),
                                    Error{"access denied", ErrorKind::accessDenied}));
  }
  std::string_view text;
  std::int64_t number = 0;
  switch (value.type) {
    case RegType::sz:
    case RegType::expandSz:
      text = value.text;
      break;
    case RegType::dword:
      number = static_cast<std::int64_t>(value.number & 0xffffffffu);
      break;
    case RegType::qword:
      number = static_cast<std::int64_t>(value.number);
      break;
  }
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto st = conn.transaction("BEGIN IMMEDIATE", [&]() -> Status {
    if (auto alive = requireKey(conn, impl_->id); !alive) return alive;
    return conn.run(
        "INSERT INTO vals(key, name, folded, type, text, number) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(key, folded) DO UPDATE SET "
        "type = excluded.type, text = excluded.text, number = excluded.number",
        {impl_->id, name, std::string_view(fold(name)), static_cast<std::int64_t>(value.type),
         Blob{text}, number});
  });
  if (!st) return std::unexpected(annotate("write", valuePath(impl_->path, name), st.error()));
  return {};
}

Status RegKey::deleteValue(std::string_view name) {
  if (impl_->access != RegAccess::write) {
    return std::unexpected(annotate("delete", valuePath(impl_->path, name),
                                    Error{"access denied", ErrorKind::accessDenied}));
  }
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto st = conn.transaction("BEGIN IMMEDIATE", [&]() -> Status {
    if (auto alive = requireKey(conn, impl_->id); !alive) return alive;
    auto removed = conn.run("DELETE FROM vals WHERE key = ?1 AND folded = ?2",
                            {impl_->id, std::string_view(fold(name))});
    if (removed && conn.changes() == 0) return fail("not found", ErrorKind::notFound);
    return removed;
  });
  if (!st) return std::unexpected(annotate("delete", valuePath(impl_->path, name), st.error()));
  return {};
}

Result<std::vector<std::string>> RegKey::subkeyNames() const {
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto names = conn.transaction("BEGIN", [&]() -> Result<std::vector<std::string>> {
    if (auto alive = requireKey(conn, impl_->id); !alive) return std::unexpected(alive.error());
    std::vector<std::string> found;
    auto st = conn.run("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded", {impl_->id},
                       [&](const Row& r) { found.push_back(r.text(0)); });
    if (!st) return std::unexpected(st.error());
    return found;
  });
  if (!names) return std::unexpected(annotate("list", impl_->path, names.error()));
  return names;
}

Status deleteKey(std::string_view path) {
  const auto elements = splitPath(path);
  if (!elements) return std::unexpected(annotate("delete", path, Error{"bad key path"}));
  auto conn = Conn::open();
  if (!conn) return std::unexpected(annotate("delete", path, conn.error()));
  auto st = conn->transaction("BEGIN IMMEDIATE", [&]() -> Status {
    auto id = findKey(*conn, *elements);
    if (!id) return std::unexpected(id.error());
    bool hasSubkeys = false;
    auto listed = conn->run("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", {*id},
                            [&](const Row&) { hasSubkeys = true; });
    if (!listed) return listed;
    if (hasSubkeys) return fail("the key has subkeys", ErrorKind::accessDenied);
    if (auto st = conn->run("DELETE FROM vals WHERE key = ?1", {*id}); !st) return st;
    return conn->run("DELETE FROM keys WHERE id = ?1", {*id});
  });
  if (!st) return std::unexpected(annotate("delete", path, st.error()));
  return {};
}

}  // namespace qb::platform
