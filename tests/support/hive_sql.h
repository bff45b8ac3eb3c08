#pragma once

// Puts the Linux hive of a ScratchHive into states the program never makes itself, through an
// SQLite connection of the test's own, so that reads or writes of one value fail.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "support/scratch_hive.h"

namespace qb::test {

// Runs `sql` (one or more statements) on the hive file, which must already exist.
Status runOnHive(const ScratchHive& hive, const std::string& sql);

// Makes reading the value `name` (ASCII, of any key) fail with the SQL error "malformed JSON",
// while keys still open and other values still read. Writes of every value fail meanwhile: the
// values' table is replaced by a view, and SQLite writes no upsert through a view.
Status makeUnreadable(const ScratchHive& hive, std::string_view name);
// Puts the values' table back as it was before makeUnreadable.
Status makeReadableAgain(const ScratchHive& hive);

// Makes every write of the value `name` (ASCII, of any key) fail with "refused by the test".
Status refuseWrites(const ScratchHive& hive, std::string_view name);

// Makes every deletion of a key named `name` (ASCII, anywhere) fail with "refused by the test".
Status refuseKeyDeletion(const ScratchHive& hive, std::string_view name);

}  // namespace qb::test
