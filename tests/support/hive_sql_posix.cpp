/*
 * Changes the ScratchHive's SQLite file directly. Each change is SQL run over a connection opened
 * for that one call. The value and key names it matches are lowercased and quoted the way the
 * hive's folded column holds them.
 */
#include <sqlite3.h>

#include <memory>

#include "base/ascii.h"
#include "support/hive_sql.h"

namespace qb::test {

namespace {

// The name as the hive stores it for lookups, quoted as an SQL string.
std::string foldedLiteral(std::string_view name) {
  std::string quoted = "'";
  for (const char c : name) {
    // A quote is doubled: It's gives 'it''s'.
    if (c == '\'') quoted += '\'';
    quoted += base::toLowerAscii(c);
  }
  return quoted + "'";
}

}  // namespace

Status runOnHive(const ScratchHive& hive, const std::string& sql) {
  const std::string file = (hive.dir() / "quillbright" / "registry.sqlite3").string();
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file fails to open instead of being made empty.
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite gives back a handle even when opening fails, and it must be closed either way.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (opened != SQLITE_OK) return fail("open " + file + ": " + sqlite3_errstr(opened));
  // Waits up to 10 seconds for locks held by the program's own connections.
  sqlite3_busy_timeout(raw, 10'000);
  if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(sql + ": " + sqlite3_errmsg(raw));
  }
  return {};
}

// The view keeps the table's name and columns, so the program's queries run against it unchanged.
Status makeUnreadable(const ScratchHive& hive, std::string_view name) {
  // json() of a value's own name is malformed JSON; only rows that a query reads evaluate it.
  return runOnHive(hive,
                   "ALTER TABLE vals RENAME TO vals_data;"
                   "CREATE VIEW vals AS SELECT key, name, folded, type,"
                   " CASE WHEN folded = " +
                       foldedLiteral(name) +
                       " THEN json(name) ELSE text END AS text, number FROM vals_data;");
}

Status makeReadableAgain(const ScratchHive& hive) {
  return runOnHive(hive, "DROP VIEW vals; ALTER TABLE vals_data RENAME TO vals;");
}

Status refuseWrites(const ScratchHive& hive, std::string_view name) {
  // The trigger's name includes the value name, so refusing the same name a second time fails as a
  // duplicate trigger.
  return runOnHive(hive, "CREATE TRIGGER refuse_" + std::string(name) +
                             " BEFORE INSERT ON vals WHEN NEW.folded = " + foldedLiteral(name) +
                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
}

Status refuseKeyDeletion(const ScratchHive& hive, std::string_view name) {
  return runOnHive(hive, "CREATE TRIGGER refuse_delete_" + std::string(name) +
                             " BEFORE DELETE ON keys WHEN OLD.folded = " + foldedLiteral(name) +
                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
}

}  // namespace qb::test
