/*
 * Header fields are kept as a vector of name/value pairs in the order they were added. Every
 * lookup is a linear scan that compares names with equalsIgnoringAsciiCase, so duplicates are kept
 * and get returns the first match.
 */
#include "base/header_fields.h"

#include <algorithm>

#include "base/ascii.h"

namespace qb::base {

std::string_view HeaderFields::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

bool HeaderFields::has(std::string_view name) const {
  return std::ranges::any_of(
      fields_, [&](const auto& field) { return equalsIgnoringAsciiCase(field.first, name); });
}

void HeaderFields::set(std::string_view name, std::string_view value) {
  // remove comes before add, so set leaves exactly one field of that name, and it sits at the end.
  remove(name);
  add(name, value);
}

void HeaderFields::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void HeaderFields::remove(std::string_view name) {
  std::erase_if(fields_,
                [&](const auto& field) { return equalsIgnoringAsciiCase(field.first, name); });
}

}  // namespace qb::base
