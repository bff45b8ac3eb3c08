/*
 * Walks a raw query's "&"-separated pairs, percent-decoding each key with "+" as a space and, on a
 * match, its value; a pair whose escapes are broken is passed over and the search goes on.
 */
#include "service/query.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>
#include <optional>

namespace qb::service {

namespace {

// The decoded form of one escaped key or value; nullopt when its escapes are broken.
std::optional<std::string> decodeFormPart(std::string_view part) {
  auto escaped = boost::urls::make_pct_string_view(part);
  if (!escaped) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  return escaped->decode(options);
}

}  // namespace

std::string queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    // With no "&" left, find gives npos, so the whole rest is the last pair and the next prefix
    // removal empties it: "a=1&b=2" yields "a=1", then "b=2".
    const std::size_t end = std::min(rawQuery.find('&'), rawQuery.size());
    const std::string_view pair = rawQuery.substr(0, end);
    rawQuery.remove_prefix(std::min(end + 1, rawQuery.size()));
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = std::min(pair.find('='), pair.size());
    const auto name = decodeFormPart(pair.substr(0, equals));
    if (!name || *name != key) continue;
    const auto value =
        decodeFormPart(equals < pair.size() ? pair.substr(equals + 1) : std::string_view());
    if (!value) continue;
    return *value;
  }
  return "";
}

}  // namespace qb::service
