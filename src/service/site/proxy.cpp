// The website's pages and assets, fetched for the browser through the service's own origin and
// kept in the offline cache.

#include "service/site/proxy.h"

#include <algorithm>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/http_syntax.h"
#include "platform/http_client.h"
#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"
#include "service/site/cache.h"
#include "settings/store.h"
#include "settings/version.h"

namespace qb::service {
namespace {

// The product website's host, named by the offline page whatever the site setting says.
std::string productHost() {
  const auto parsed = boost::urls::parse_uri(settings::defaultSite);
  return parsed ? std::string(parsed->encoded_host()) : std::string(settings::defaultSite);
}

// A Content-Length that announces more than `limit` bytes; so do digits past 64 bits.
bool announcesMoreThan(std::string_view length, std::size_t limit) {
  if (const auto value = base::parseContentLength(length)) return *value > limit;
  return !length.empty() &&
         std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; });
}

// Why no body came from the site.
enum class NoBody { broken, busy };

// The site's body when it arrives whole and holds at most maxSiteBody bytes; busy when the
// fetches' memory budget would not give what it needs. The body grows in pieces of
// bodyPieceSize, each covered by `lease` before it is filled.
std::expected<BodyBytes, NoBody> readSiteBody(platform::HttpReply& reply, FetchLease& lease) {
  if (announcesMoreThan(reply.headers().get("Content-Length"), maxSiteBody)) {
    return std::unexpected(NoBody::broken);
  }
  BodyBytes body;
  std::vector<char> buffer(64 * 1024);
  if (!lease.cover(buffer.size(), bodyPieceSize)) return std::unexpected(NoBody::busy);
  for (;;) {
    // One byte past the limit tells a body that is too long; nothing further is taken.
    const std::size_t left = maxSiteBody + 1 - body.size();
    auto n = reply.read(std::span(buffer.data(), std::min(buffer.size(), left)));
    if (!n) return std::unexpected(NoBody::broken);
    if (*n == 0) return body;
    // The read buffer and the pieces the body fills.
    const std::uint64_t pieces = (body.size() + *n + bodyPieceSize - 1) / bodyPieceSize;
    if (!lease.cover(buffer.size() + pieces * bodyPieceSize, bodyPieceSize)) {
      return std::unexpected(NoBody::busy);
    }
    body.append(std::string_view(buffer.data(), *n));
    if (body.size() > maxSiteBody) return std::unexpected(NoBody::broken);
  }
}

// Whether the request came from a page of another origin, or one that will not say: what such
// a page asked for (a query made to reflect a script, say) is passed on but never stored, so
// that it cannot become what the service's own pages get later.
bool fromAnotherOrigin(const Request& r, const Server& server) {
  const std::string_view fetchSite = r.headers.get("Sec-Fetch-Site");
  if (base::equalsIgnoringAsciiCase(fetchSite, "cross-site") ||
      base::equalsIgnoringAsciiCase(fetchSite, "same-site")) {
    return true;
  }
  return r.headers.has("Origin") &&
         !base::equalsIgnoringAsciiCase(r.headers.get("Origin"), "http://" + server.host());
}

// The answer as the cache keeps it: the status, the kept headers under their listed spelling,
// the entity tag and the body.
Cached freshRecord(const platform::HttpReply& reply, const boost::urls::url& site, BodyBytes body) {
  Cached record;
  record.Status = reply.status();
  for (const std::string_view name : proxyHeaders) {
    const std::string_view value = reply.headers().get(name);
    if (!value.empty()) record.Headers[std::string(name)] = std::string(value);
  }
  record.ETag = std::string(reply.headers().get("ETag"));
  if (auto location = record.Headers.find("Location"); location != record.Headers.end()) {
    location->second = localLocation(site, location->second);
  }
  record.body = std::move(body);
  return record;
}

}  // namespace

std::string proxyUserAgent() {
  return "QuillbrightHelper/" + std::string(version) + " (+" + std::string(settings::defaultSite) +
         "/en/windows/)";
}

bool storable(int status) {
  return status == 200 || status == 301 || status == 302 || status == 307 || status == 308;
}

Result<std::string> upstreamURL(const boost::urls::url& site, std::string_view path,
                                std::string_view rawQuery) {
  try {
    boost::urls::url url = site;
    url.remove_fragment();
    url.set_path(path);
    if (rawQuery.empty()) {
      url.remove_query();
    } else {
      url.set_encoded_query(rawQuery);
    }
    return std::string(url.buffer());
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

std::string localLocation(const boost::urls::url& site, std::string_view location) {
  const auto parsed = boost::urls::parse_uri_reference(location);
  if (!parsed || !parsed->has_scheme()) return std::string(location);
  if (!base::equalsIgnoringAsciiCase(parsed->encoded_host_and_port(),
                                     site.encoded_host_and_port())) {
    return std::string(location);
  }
  std::string path;
  try {
    path = parsed->path();
  } catch (const std::exception&) {
    return std::string(location);  // an escape that decodes to nothing
  }
  std::string out = path.empty() ? "/" : boost::urls::encode(path, boost::urls::pchars + '/');
  // "//host/x" would be read as another host; "/.//host/x" is the same path on this one.
  if (out.starts_with("//")) out = "/." + out;
  if (parsed->has_query()) out += "?" + std::string(parsed->encoded_query());
  if (parsed->has_fragment()) out += "#" + std::string(parsed->encoded_fragment());
  return out;
}

void offline(ResponseWriter& w) {
  static const std::string page =
      "<!doctype html><meta charset=\"utf-8\"><title>Quillbright</title>\n<p>无法连接 " +
      productHost() +
      "。第一次使用时需要联网，之后没有网络也能使用。请检查网络后刷新页面。</p>\n<p>Can’t reach " +
      productHost() +
      ". An internet connection is needed the first time; after that it also works offline. "
      "Check your connection and reload the page.</p>";
  w.headers().set("Content-Type", "text/html; charset=utf-8");
  w.headers().set("Content-Security-Policy", "default-src 'none'");
  w.writeHeader(502);
  w.write(page);
}

bool answerStored(Server& server, Request& r, ResponseWriter& w) {
  if ((r.method != "GET" && r.method != "HEAD") || !r.path.starts_with(assetsPrefix) ||
      !server.cache().enabled()) {
    return false;
  }
  std::optional<Cached> record = server.cache().load(server.site(), r.path, Lookup::indexed);
  if (!record) return false;
  serveCached(w, r, *record);
  return true;
}

void proxy(Server& server, Request& r, ResponseWriter& w) {
  if (r.method != "GET" && r.method != "HEAD") return writeError(w, "method not allowed", 405);

  // Read once: the setting may change while the request runs, and reading it is not free.
  const boost::urls::url site = server.site();
  // A stored asset takes the same path as in answerStored, through the index; a full load also
  // parses what the index does not know and renews a due time of last use, even when a fresh
  // answer replaces the entry below.
  std::optional<Cached> record = server.cache().load(site, r.path);
  if (record && r.path.starts_with(assetsPrefix)) return serveCached(w, r, *record);

  auto url = upstreamURL(site, r.path, r.rawQuery);
  if (!url) return writeError(w, url.error().message, 400);

  platform::HttpRequest out;
  out.method = "GET";  // also for HEAD: the body is stored
  out.url = *std::move(url);
  out.headers.add("User-Agent", proxyUserAgent());
  if (const std::string_view language = r.headers.get("Accept-Language"); !language.empty()) {
    out.headers.add("Accept-Language", language);
  }
  if (record && !record->ETag.empty()) out.headers.add("If-None-Match", record->ETag);
  out.decompress = true;
  out.stop = r.stop;  // the browser going away ends the exchange

  auto reply = server.client().send(std::move(out));
  if (!reply) return record ? serveCached(w, r, *record) : offline(w);
  const int status = reply->status();
  if (status == 304) {
    // A 304 has no body; taking its end leaves the connection to the site for the next request.
    char end = 0;
    (void)reply->read(std::span(&end, 1));
  }
  if (record && (status == 304 || status >= 500)) return serveCached(w, r, *record);

  // Given back once the answer has been sent, after the body it covers is gone.
  FetchLease lease(server.fetchMemory(), server.config().siteMemoryWait);
  auto body = readSiteBody(*reply, lease);
  if (!body) {
    if (record) return serveCached(w, r, *record);
    if (body.error() == NoBody::busy) return writeError(w, "busy", 503);
    return writeError(w, "bad gateway", 502);
  }

  Cached fresh = freshRecord(*reply, site, *std::move(body));
  // The stored body is closed before the save replaces it: a system that cannot replace an open
  // file then need not move it aside.
  record.reset();
  if (storable(status) && !fromAnotherOrigin(r, server)) server.cache().save(site, r.path, fresh);
  serveCached(w, r, fresh);
}

}  // namespace qb::service
