#pragma once

// File-system entries as the file-access API reports them, and the three steps it performs
// with them: describing one, listing a folder and writing a file.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace qb::service {

struct Entry {
  std::string Name;
  bool Dir = false;
  std::int64_t Size = 0;   // bytes, as the file system reports them
  std::int64_t Mtime = 0;  // whole milliseconds since 1970-01-01T00:00:00Z
};

// The entry `name` described by `info`. The modification time is cut to the millisecond it
// falls in, also before 1970: one nanosecond before 1970 is -1.
Entry entryOf(std::string_view name, const platform::FileInfo& info);

// The JSON object of an entry: its keys "name", "dir", "size" and "mtime", in that order.
boost::json::object toJSON(const Entry& entry);
// The entries in order; no entries give the empty array, written "[]".
boost::json::array toJSON(std::span<const Entry> entries);

// The last element of `path`, which names its Entry: the part after its last separator once
// the separators at the end are removed; a drive's root gives "\" on Windows, "/" the root.
std::string lastElement(std::string_view path);

// The entries of `folder`, by name in ascending byte order. Entries that cannot be looked up
// and special ones (links, devices, pipes: see platform::FileInfo) are left out. A folder that
// cannot be read gives listNames' error.
Result<std::vector<Entry>> listDir(std::string_view folder);

// Makes the missing folders above `path`, rewrites the file in place with `bytes`
// (platform::rewriteFile) and gives its Entry, following links, named by lastElement. The
// first failing step's error is returned; folders made before it stay.
Result<Entry> writeFile(std::string_view path, std::string_view bytes);

}  // namespace qb::service
