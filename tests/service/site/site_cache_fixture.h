/*
 * Gives the cache tests a SiteCache bound to one site. The site URL is parsed once in the
 * constructor. Each method then forwards that stored URL together with the caller's key, so tests
 * name entries by key alone. makeCache builds one under a folder, with a default site and default
 * limits.
 */
#pragma once

// A cache used under one site, as the proxy uses it: the tests of the cache name entries by
// their key alone.

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/site/cache.h"

namespace qb::test {

class CacheUnderSite {
 public:
  CacheUnderSite(std::string dir, std::string_view site, service::SiteCacheLimits limits)
      : site_(*boost::urls::parse_uri(site)), cache_(std::move(dir), limits) {}

  std::string file(std::string_view key) const { return cache_.file(site_, key); }
  std::optional<service::Cached> load(std::string_view key,
                                      service::Lookup how = service::Lookup::full) {
    return cache_.load(site_, key, how);
  }
  void save(std::string_view key, const service::Cached& record) {
    cache_.save(site_, key, record);
  }
  void prune() { cache_.prune(); }

 private:
  // Declared before cache_, so it is set up first, and it never changes afterwards, so every call
  // names the same site.
  const boost::urls::url site_;
  service::SiteCache cache_;
};

inline std::unique_ptr<CacheUnderSite> makeCache(const std::string& dir,
                                                 std::string_view site = "https://quillbright.app",
                                                 service::SiteCacheLimits limits = {}) {
  return std::make_unique<CacheUnderSite>(dir, site, limits);
}

}  // namespace qb::test
