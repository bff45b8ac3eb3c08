#pragma once

// The request parser of the HTTP server: Beast's HTTP/1 grammar, with the header kept in our own
// Headers and a chunked body handed straight to the reader's buffer. A body with a Content-Length
// needs no parsing: the connection reads it itself, straight from the socket into the reader's
// buffer, and only counts it here (tookBody), so Beast never sees it. Internal to the HTTP server;
// only http_connection.cpp and http_request_parser.cpp include it, as it brings in Boost.Beast.

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "service/http/http.h"

namespace qb::service {

// Bytes allowed for a request line and its header fields together; more is answered 431.
inline constexpr std::size_t headerLimit = 64 * 1024;
// Header fields allowed in one request; more is answered 431.
inline constexpr std::size_t maxHeaderFields = 256;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  // What the header said, once is_header_done().
  std::string method;
  std::string target;
  int version = 0;
  Headers headers;
  int hostFields = 0;
  // The reply the header's framing calls for when it cannot be served: 400 for a
  // Transfer-Encoding that does not end with "chunked" or comes with HTTP/1.0, 501 for a coding
  // before "chunked" that the server does not decode; 431 for too many fields. 0 when it is fine.
  int refusal = 0;

  // Where the next bytes of a chunked body go: read() points it at the reader's buffer; empty
  // with `discard` set throws them away.
  std::span<char> sink;
  bool discard = false;
  // Body bytes delivered into `sink` since it was last set.
  std::size_t delivered = 0;

  // The Content-Length of the body, known with the header; nullopt for a chunked body.
  std::optional<std::uint64_t> declaredLength() const;
  // Body bytes still to come after a Content-Length; nullopt for a chunked body.
  std::optional<std::uint64_t> lengthLeft() const;
  // Counts `n` bytes of a body with a Content-Length that the connection read itself.
  void tookBody(std::uint64_t n) { bodyTaken_ += n; }
  // True once the whole request, body included, has been read.
  bool bodyDone() const;

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  std::size_t take(string_view body, error_code& ec);

  std::size_t fields_ = 0;
  std::uint64_t bodyTaken_ = 0;
};

// The Request for a parsed header: method, target, Host and fields taken from the parser, and
// the target split into its decoded path and raw query (an absolute target also gives the host).
// Nothing when the header has more than one Host, or the target cannot be parsed or decoded.
std::optional<Request> makeRequest(RequestParser& parser);

}  // namespace qb::service
