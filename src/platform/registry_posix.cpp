// The registry's semantics on the hive: key paths split and compared case-folded, keys opened,
// created, listed and deleted, values read and written. The tables `keys` and `vals` are laid out
// and created in registry_hive_posix.cpp.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_hive_posix.h"
#include "platform/text.h"

namespace qb::platform {

namespace {

// The parent id of the keys directly below the hive root; real ids start at 1.
constexpr std::int64_t rootId = 0;

// Key and value names are stored and looked up by this form in the `folded` columns, so "Color"
// and "COLOR" name the same entry, while the `name` column keeps the spelling given first.
std::string fold(std::string_view name) { return toLowerUnicode(name); }

// "registry: <op> <what>: <reason>", keeping the kind.
Error annotate(std::string_view op, std::string_view what, Error error) {
  // For example, op "read", what "Software\App\Color" and message "not found" give "registry: read
  // Software\App\Color: not found", and the ErrorKind is left unchanged.
  error.message = "registry: " + std::string(op) + " " + std::string(what) + ": " + error.message;
  return error;
}

// Used only to name a value in error messages, so the result is never looked up.
std::string valuePath(std::string_view keyPath, std::string_view name) {
  return std::string(keyPath) + "\\" + std::string(name);
}

// The elements of a backslash-separated key path; nullopt when the path or any element is empty.
std::optional<std::vector<std::string_view>> splitPath(std::string_view path) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('\\', start);
    // When no backslash is left, `end` is npos and substr takes the rest of the path. For example,
    // "A\B" gives "A" and then "B". An empty path, a doubled backslash ("A\\B") or a leading or
    // trailing backslash all produce an empty element and so nullopt.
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
  // UNIQUE(parent, folded) allows at most one matching row. The folded string is a temporary that
  // lives until run() returns, which is as long as its SQLITE_STATIC binding needs it.
  std::optional<std::int64_t> id;
  auto st =
      conn.run("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
               {parent, std::string_view(fold(name))}, [&](const Row& r) { id = r.integer(0); });
  if (!st) return std::unexpected(st.error());
  return id;
}

// The id of the key at the path; ErrorKind::notFound when any element is missing.
Result<std::int64_t> findKey(Conn& conn, const std::vector<std::string_view>& elements) {
  // One query per element, walking down from the root. For "Software\App", the first query finds
  // the child "software" of id 0, and the second finds the child "app" of that id.
  std::int64_t id = rootId;
  for (std::string_view element : elements) {
    auto child = findChild(conn, id, element);
    if (!child) return std::unexpected(child.error());
    if (!*child) return fail("not found", ErrorKind::notFound);
    id = **child;
  }
  return id;
}

// A RegKey keeps its id while another connection may delete the row (deleteKey). Because
// AUTOINCREMENT never reuses an id, a missing row always means this key is gone, never that
// another key took its id.
Status requireKey(Conn& conn, std::int64_t id) {
  bool exists = false;
  auto st = conn.run("SELECT 1 FROM keys WHERE id = ?1", {id}, [&](const Row&) { exists = true; });
  if (!st) return st;
  if (!exists) return fail("the key was deleted", ErrorKind::notFound);
  return {};
}

// The columns come in the order of readValue's SELECT: 0 is type, 1 is text, 2 is number.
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
      // The cast back restores qword values above 2^63, which are stored as negative integers. For
      // example, 0xFFFFFFFFFFFFFFFF is stored as -1 and read back as 0xFFFFFFFFFFFFFFFF.
      value.number = static_cast<std::uint64_t>(row.integer(2));
      break;
  }
  return value;
}

// The value `name` of key `id`; ErrorKind::notFound when it has none. Runs inside the caller's
// transaction.
Result<RegValue> readValue(Conn& conn, std::int64_t id, std::string_view name) {
  // The table's primary key (key, folded) allows at most one row, so `found` is set at most once.
  std::optional<RegValue> found;
  auto st =
      conn.run("SELECT type, text, number FROM vals WHERE key = ?1 AND folded = ?2",
               {id, std::string_view(fold(name))}, [&](const Row& r) { found = decodeValue(r); });
  if (!st) return std::unexpected(st.error());
  if (!found) return fail("not found", ErrorKind::notFound);
  return *found;
}

// Adds or replaces the value `name` of key `id`. Runs inside the caller's write transaction.
Status writeValue(Conn& conn, std::int64_t id, std::string_view name, const RegValue& value) {
  // Every row fills both text and number because both columns are NOT NULL. The one the type does
  // not use stays empty or 0, and an empty text binds as a zero-length blob.
  std::string_view text;
  std::int64_t number = 0;
  switch (value.type) {
    case RegType::sz:
    case RegType::expandSz:
      text = value.text;
      break;
    case RegType::dword:
      // Only the low 32 bits are kept. For example, 0x100000005 is stored as 5.
      number = static_cast<std::int64_t>(value.number & 0xffffffffu);
      break;
    case RegType::qword:
      number = static_cast<std::int64_t>(value.number);
      break;
  }
  // On conflict, only type, text and number are replaced. The `name` column keeps the spelling the
  // value was first written with, even when a later write spells it differently.
  return conn.run(
      "INSERT INTO vals(key, name, folded, type, text, number) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(key, folded) DO UPDATE SET "
      "type = excluded.type, text = excluded.text, number = excluded.number",
      {id, name, std::string_view(fold(name)), static_cast<std::int64_t>(value.type), Blob{text},
       number});
}

}  // namespace

// Each key owns its own connection. The mutex makes every operation, with its whole transaction,
// run alone on that connection. The id, path and access are fixed when the key is opened.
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
  // A read transaction runs the whole walk on one snapshot, so a key deleted or created midway
  // cannot mix two states.
  auto id = conn->transaction("BEGIN", [&] { return findKey(*conn, *elements); });
  if (!id) return std::unexpected(annotate("open", path, id.error()));
  return RegKey(std::make_unique<Impl>(std::move(*conn), *id, std::string(path), access));
}

Result<RegKey> RegKey::create(std::string_view path) {
  const auto elements = splitPath(path);
  if (!elements) return std::unexpected(annotate("create", path, Error{"bad key path"}));
  auto conn = Conn::open();
  if (!conn) return std::unexpected(annotate("create", path, conn.error()));
  // IMMEDIATE takes the write lock before the lookups. Two processes creating the same path
  // therefore run one after the other, and the second finds the keys the first inserted instead of
  // failing on UNIQUE.
  auto id = conn->transaction("BEGIN IMMEDIATE", [&]() -> Result<std::int64_t> {
    std::int64_t id = rootId;
    for (std::string_view element : *elements) {
      auto child = findChild(*conn, id, element);
      if (!child) return std::unexpected(child.error());
      if (*child) {
        id = **child;
        continue;
      }
      // Only missing elements are inserted. With "Software" present, creating "software\App"
      // reuses "Software" under its stored spelling and inserts "App" as written.
      auto st = conn->run("INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)",
                          {id, element, std::string_view(fold(element))});
      if (!st) return std::unexpected(st.error());
      id = conn->lastInsertId();
    }
    return id;
  });
  if (!id) return std::unexpected(annotate("create", path, id.error()));
  // A created key always gets write access, whatever the caller later does with it.
  return RegKey(std::make_unique<Impl>(std::move(*conn), *id, std::string(path), RegAccess::write));
}

Result<RegValue> RegKey::read(std::string_view name) const {
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto value = conn.transaction("BEGIN", [&]() -> Result<RegValue> {
    // Checking the key in the same transaction tells "the key was deleted" apart from a value that
    // is simply missing.
    if (auto alive = requireKey(conn, impl_->id); !alive) return std::unexpected(alive.error());
    return readValue(conn, impl_->id, name);
  });
  if (!value) return std::unexpected(annotate("read", valuePath(impl_->path, name), value.error()));
  return value;
}

Status RegKey::write(std::string_view name, const RegValue& value) {
  // Access is checked before locking, so a refused write never touches the database.
  if (impl_->access != RegAccess::write) {
    return std::unexpected(annotate("write", valuePath(impl_->path, name),
                                    Error{"access denied", ErrorKind::accessDenied}));
  }
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto st = conn.transaction("BEGIN IMMEDIATE", [&]() -> Status {
    if (auto alive = requireKey(conn, impl_->id); !alive) return alive;
    return writeValue(conn, impl_->id, name, value);
  });
  if (!st) return std::unexpected(annotate("write", valuePath(impl_->path, name), st.error()));
  return {};
}

Status RegKey::update(const std::vector<std::string_view>& names, const RegDecide& decide) {
  if (impl_->access != RegAccess::write) {
    return std::unexpected(
        annotate("update", impl_->path, Error{"access denied", ErrorKind::accessDenied}));
  }
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  // Errors of the reads, of decide and of the writes carry their own context; the rest (starting
  // or committing the transaction, a deleted key) is annotated as the update's.
  bool annotated = false;
  // One attempt is one whole transaction: an attempt that meets another connection's lock runs
  // again from BEGIN, reading afresh and asking decide again.
  auto st = conn.retrying([&]() -> Status {
    // Reset on every attempt, because an earlier attempt that failed in a write (for example on a
    // lock) set it. Without the reset, a later failure at BEGIN or COMMIT would go out without the
    // update's context.
    annotated = false;
    if (auto begun = conn.run("BEGIN IMMEDIATE"); !begun) return begun;
    if (auto alive = requireKey(conn, impl_->id); !alive) return alive;
    // Each name's outcome is kept, including notFound, rather than ending the attempt, so decide
    // sees exactly which values exist.
    std::vector<Result<RegValue>> found;
    found.reserve(names.size());
    for (std::string_view name : names) {
      auto value = readValue(conn, impl_->id, name);
      if (!value) {
        value = std::unexpected(annotate("read", valuePath(impl_->path, name), value.error()));
      }
      found.push_back(std::move(value));
    }
    // An error from decide does not set the last failure, so it is never retried and reaches the
    // caller as decide returned it.
    auto writes = decide(found);
    if (!writes) {
      annotated = true;
      return std::unexpected(writes.error());
    }
    for (const RegWrite& w : *writes) {
      if (auto written = writeValue(conn, impl_->id, w.name, w.value); !written) {
        annotated = true;
        return std::unexpected(annotate("write", valuePath(impl_->path, w.name), written.error()));
      }
    }
    return conn.run("COMMIT");  // a failed attempt is rolled back by retrying()
  });
  if (!st && !annotated) return std::unexpected(annotate("update", impl_->path, st.error()));
  return st;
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
    // changes() counts the rows this DELETE removed, so 0 means no value of that name existed.
    if (removed && conn.changes() == 0) return fail("not found", ErrorKind::notFound);
    return removed;
  });
  if (!st) return std::unexpected(annotate("delete", valuePath(impl_->path, name), st.error()));
  return {};
}

Result<std::vector<std::string>> RegKey::subkeyNames() const {
  // Only queryValues access is refused. Any other access may list subkeys.
  if (impl_->access == RegAccess::queryValues) {
    return std::unexpected(
        annotate("list", impl_->path, Error{"access denied", ErrorKind::accessDenied}));
  }
  const std::lock_guard lock(impl_->mu);
  Conn& conn = impl_->conn;
  auto names = conn.transaction("BEGIN", [&]() -> Result<std::vector<std::string>> {
    if (auto alive = requireKey(conn, impl_->id); !alive) return std::unexpected(alive.error());
    std::vector<std::string> found;
    // Names come back in their stored spelling, ordered by folded form, so "beta" sorts after
    // "Alpha".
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
    // The lookup, the subkey check and both deletes share one write transaction, so no subkey can
    // be added between the check and the delete.
    auto id = findKey(*conn, *elements);
    if (!id) return std::unexpected(id.error());
    bool hasSubkeys = false;
    auto listed = conn->run("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", {*id},
                            [&](const Row&) { hasSubkeys = true; });
    if (!listed) return listed;
    // A key with subkeys is refused with ErrorKind::accessDenied rather than deleted together with
    // its subtree.
    if (hasSubkeys) return fail("the key has subkeys", ErrorKind::accessDenied);
    // The key's values are removed first so that no rows remain under an id that will never be
    // given out again. Any RegKey still open on this key then fails requireKey.
    if (auto st = conn->run("DELETE FROM vals WHERE key = ?1", {*id}); !st) return st;
    return conn->run("DELETE FROM keys WHERE id = ?1", {*id});
  });
  if (!st) return std::unexpected(annotate("delete", path, st.error()));
  return {};
}

}  // namespace qb::platform
