#pragma once

// The SQLite side of the Linux registry: where the hive file lives, how it is created private to
// the user, and one connection to it with its retry loop. Internal to the POSIX backends; the
// tables it creates are read and written by registry_posix.cpp.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/error.h"

// SQLite's own handle types, declared here so that only the .cpp files include <sqlite3.h>.
struct sqlite3;
struct sqlite3_stmt;

namespace qb::platform {

// $XDG_CONFIG_HOME/quillbright, or ~/.config/quillbright when that is unset, empty or relative:
// the folder of the hive file "registry.sqlite3". Creates nothing.
Result<std::string> hiveDir();

// How long one operation waits, in all, for locks that other connections hold.
inline constexpr std::chrono::seconds lockWait{10};

// Value data is bound as a blob so that text comes back byte for byte.
struct Blob {
  std::string_view bytes;
};
// One argument bound to a statement's ?N: a number, text, or a blob.
using Arg = std::variant<std::int64_t, std::string_view, Blob>;

// One result row of a query; valid only inside the callback that receives it.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // Column `col` as a 64-bit integer.
  std::int64_t integer(int col) const;
  // Column `col`'s bytes as they were stored; empty for NULL.
  std::string text(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

// One SQLite connection. It remembers the code of the last failed call, so that a transaction
// that met another connection's lock can be run again from its start.
class Conn {
 public:
  // Opens the hive file, creating it (and its folders) private to the user when missing, in WAL
  // mode with the tables in place. A connection that this process closed before is taken up
  // again when the hive is still the same file: opening reads the schema and the log's index
  // afresh, and closing the last connection copies the log into the database and syncs it,
  // which made commands that touch many keys slow. The idle ones close when the process ends.
  static Result<Conn> open();

  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&&) = delete;
  ~Conn();

  // Runs one statement with `args` bound to ?1, ?2, ... and hands each result row to `onRow`.
  Status run(const char* sql, std::initializer_list<Arg> args = {},
             const std::function<void(const Row&)>& onRow = {});

  // The id of the row that the last INSERT added.
  std::int64_t lastInsertId() const;
  // The number of rows that the last INSERT, UPDATE or DELETE changed.
  int changes() const;

  // Runs `body` (which returns a Result) again from its start while it fails on a lock that the
  // busy handler does not wait for, such as switching a new file to WAL, up to lockWait in all.
  template <class Body>
  auto retrying(Body&& body) -> decltype(body()) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      lastFailure_ = noFailure;
      auto result = body();
      rollbackOpenTransaction();
      if (result || !lastFailureRetryable() || std::chrono::steady_clock::now() >= deadline) {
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
  static constexpr int noFailure = 0;  // SQLITE_OK

  explicit Conn(sqlite3* db) : db_(db) {}

  // Records `rc` as the last failure and returns the connection's message for it.
  std::unexpected<Error> failed(int rc);
  // True when the last failure was a lock that running the transaction again may get past.
  bool lastFailureRetryable() const;
  // Ends a transaction that a failed body left open, so that the next attempt starts clean.
  void rollbackOpenTransaction();
  // Puts the file in WAL mode and creates the tables, once per file.
  Status setUp();

  sqlite3* db_;
  // The hive file and its identity, under which the connection goes back to the idle ones.
  std::string file_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  int lastFailure_ = noFailure;
};

}  // namespace qb::platform
