#include "service/http/http_request_parser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace qb::service {
namespace {

namespace http = boost::beast::http;

// The codings of every Transfer-Encoding field in order, empty elements left out.
std::vector<std::string_view> transferCodings(const Headers& headers) {
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : headers) {
    if (!base::equalsIgnoringAsciiCase(name, "Transfer-Encoding")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (!coding.empty()) codings.push_back(coding);
    }
  }
  return codings;
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(headerLimit));
  // Readers cap bodies themselves; the server counts what it throws away.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(http::verb, string_view method_, string_view target_,
                                    int version_, error_code&) {
  method.assign(method_.data(), method_.size());
  target.assign(target_.data(), target_.size());
  version = version_;
}

void RequestParser::on_field_impl(http::field, string_view name, string_view value,
                                  error_code& ec) {
  if (is_header_done()) return;  // a trailer: nothing reads them
  if (++fields_ > maxHeaderFields) {
    refusal = 431;
    ec = http::error::header_limit;
    return;
  }
  const std::string_view n(name.data(), name.size());
  if (base::equalsIgnoringAsciiCase(n, "Host")) ++hostFields;
  headers.add(n, std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(error_code& ec) {
  const auto codings = transferCodings(headers);
  const bool hasTransferEncoding = headers.has("Transfer-Encoding");
  if (!hasTransferEncoding) return;
  // Without "chunked" last the body's end cannot be known, and HTTP/1.0 has no transfer codings:
  // reading on would take the body for the next request.
  if (version < 11 || codings.empty() ||
      !base::equalsIgnoringAsciiCase(codings.back(), "chunked")) {
    refusal = 400;
  } else if (codings.size() > 1) {
    refusal = 501;
  } else {
    return;
  }
  ec = http::error::bad_transfer_encoding;
}

// GCC 12 takes the boost::optional that Beast returns by value for uninitialised when it is
// inlined here (-Wmaybe-uninitialized); its value is read only when it is set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<std::uint64_t> RequestParser::declaredLength() const {
  if (chunked()) return std::nullopt;
  const auto length = content_length();
  if (!length) return std::nullopt;
  return *length;
}
#pragma GCC diagnostic pop

std::optional<std::uint64_t> RequestParser::lengthLeft() const {
  const auto declared = declaredLength();
  if (!declared) return std::nullopt;
  return *declared - bodyTaken_;
}

bool RequestParser::bodyDone() const {
  if (const auto left = lengthLeft()) return *left == 0;
  return is_done();
}

std::size_t RequestParser::take(string_view body, error_code& ec) {
  if (discard) {
    bodyTaken_ += body.size();
    return body.size();
  }
  const std::size_t room = sink.size() - delivered;
  const std::size_t n = std::min(room, body.size());
  if (n > 0) std::memcpy(sink.data() + delivered, body.data(), n);
  delivered += n;
  bodyTaken_ += n;
  if (n < body.size()) ec = http::error::need_buffer;
  return n;
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) { return take(body, ec); }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return take(body, ec);
}

namespace {

// Fills path, rawQuery and, for an absolute target, host. False when the target cannot be
// parsed or decoded.
bool parseTarget(Request& request) {
  const std::string_view target = request.target;
  if (target == "*") {
    request.path = "*";
    return true;
  }
  const bool originForm = target.starts_with('/');
  const auto parsed =
      originForm ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!parsed) return false;
  if (!originForm) {
    if (!parsed->has_authority()) return false;
    request.host = std::string(parsed->encoded_host_and_port());
  }
  try {
    request.path = parsed->path();
  } catch (const std::exception&) {
    return false;
  }
  if (parsed->has_query()) request.rawQuery = std::string(parsed->encoded_query());
  return true;
}

}  // namespace

std::optional<Request> makeRequest(RequestParser& parser) {
  if (parser.hostFields > 1) return std::nullopt;
  Request request;
  request.method = std::move(parser.method);
  request.target = std::move(parser.target);
  request.host = std::string(parser.headers.get("Host"));
  request.headers = std::move(parser.headers);
  if (!parseTarget(request)) return std::nullopt;
  return request;
}

}  // namespace qb::service
