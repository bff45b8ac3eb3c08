#pragma once

// Header fields of a request or a reply, in the server and the client alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::base {

// Fields in the order they were added, names kept as written or as received; lookups ignore
// ASCII case.
class HeaderFields {
 public:
  // The first value of `name`, or "" when there is none.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of `name` with this one, at the end.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace qb::base
