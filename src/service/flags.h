#pragma once

// A command-line flag parser with the rules of the serve command: one or two leading dashes;
// the value after "=" or as the next argument; booleans alone or with =true/=false; parsing stops
// at the first argument that is not a flag, or after a lone "--". Written here because no
// library on hand follows exactly these rules.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "service/duration.h"  // defineDuration takes and shows durations in this form

namespace qb::service {

class FlagSet {
 public:
  // Both defined where Flag is complete: each may destroy the flag list.
  explicit FlagSet(std::string name);
  ~FlagSet();

  // Each define* registers a flag and gives the variable that parse() fills; the pointer stays
  // valid for the life of the FlagSet.
  std::int64_t* defineInt(std::string name, std::int64_t def, std::string usage);
  std::string* defineString(std::string name, std::string def, std::string usage);
  bool* defineBool(std::string name, bool def, std::string usage);
  std::chrono::nanoseconds* defineDuration(std::string name, std::chrono::nanoseconds def,
                                           std::string usage);

  // Parses the arguments. On a bad flag or value the error names it, and `diagnostics` holds
  // that message and the usage summary, ready for standard error. -h and -help (when not
  // defined) give the usage summary and the error "flag: help requested".
  Status parse(const std::vector<std::string>& args);

  // What follows the parsed flags.
  const std::vector<std::string>& rest() const { return rest_; }
  // The parse error (if any) and the usage summary, as written for the user.
  const std::string& diagnostics() const { return diagnostics_; }
  // Each flag in name order with its kind, default and usage text.
  std::string usage() const;

 private:
  struct Flag;
  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
  std::string diagnostics_;
};

}  // namespace qb::service
