#pragma once

// File-system entries as the file-access API reports them, and the steps it performs with
// them: describing one, listing a folder and writing a file, all relative to checked folders.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace qb::service {

struct Target;

struct Entry {
  std::string Name;  // the exact name: bytes on Linux, WTF-8 on Windows
  bool Dir = false;
  std::int64_t Size = 0;   // bytes, as the file system reports them
  std::int64_t Mtime = 0;  // whole milliseconds since 1970-01-01T00:00:00Z
};

// The entry `name` described by `info`. The modification time is cut to the millisecond it
// falls in, also before 1970: one nanosecond before 1970 is -1.
Entry entryOf(std::string_view name, const platform::FileInfo& info);

// The JSON object of an entry: its keys "name", "dir", "size" and "mtime", in that order, and
// "rawName" last when the name is not valid UTF-8 (see raw_name.h).
boost::json::object toJSON(const Entry& entry);
// The entries in order; no entries give the empty array, written "[]".
boost::json::array toJSON(std::span<const Entry> entries);

// The last element of `path`, which names its Entry: the part after its last separator once
// the separators at the end are removed; a drive's root gives "\" on Windows, "/" the root.
std::string lastElement(std::string_view path);

// The entries of `folder`, by name in ascending byte order. Entries that cannot be looked up
// and special ones (links, devices, pipes: see platform::FileInfo) are left out. A folder that
// cannot be read gives the listing's error.
Result<std::vector<Entry>> listDir(const platform::Folder& folder);

// Makes the first `count` folders of `target.rest`, each inside the one before, and moves the
// target on to the last of them (`folder` becomes it, `rest` loses them). Folders that exist
// are used; a link in the way is ErrorKind::special.
Status makeFolders(Target& target, std::size_t count);

// Makes the missing folders above the target, rewrites the file in place with `bytes`
// (platform::Folder::writeFile) and gives its Entry, named by the last name. The first failing
// step's error is returned; folders made before it stay.
Result<Entry> writeFile(Target& target, std::string_view bytes);

}  // namespace qb::service
