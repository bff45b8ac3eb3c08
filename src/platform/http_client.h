#pragma once

// Outbound HTTP/1.1 (and HTTP/2 where the system negotiates it) over http and https: libcurl on
// Linux, WinHTTP on Windows. One client serves many exchanges at once and keeps their
// connections for reuse; each exchange has an overall deadline, follows no redirect, can be
// cancelled, and hands its reply over as it arrives: the status and header first, then the body
// in pieces, so the caller decides how much of it to keep.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/header_fields.h"
#include "platform/error.h"

namespace qb::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, http or https
  // Sent exactly as given, in order, except an Accept-Encoding when `decompress` is set. The
  // client adds only what the exchange itself needs: Host, Content-Length, its connection
  // handling and, with `decompress`, its own Accept-Encoding. It adds no User-Agent, Accept or
  // Expect of its own.
  base::HeaderFields headers;
  // Sent whole with its Content-Length, never in chunks. POST, PUT and PATCH always carry one,
  // if empty; other methods only when it is not empty.
  std::string body;
  // Offer the content codings the system can decode and hand the body over decoded; the reply
  // then has no Content-Encoding and no Content-Length. Where the system cannot decode
  // (HttpClient::decompresses), no coding is offered, so the body still arrives as sent.
  bool decompress = false;
  // Raised: the exchange ends at once with an error ("cancelled"), and its connection is
  // closed. (Under Wine the connection stays open until the system's own receive timeout, which
  // the client sets to the deadline.)
  std::stop_token stop;
};

// Whether the request can be sent at all: a method that is an HTTP token, an absolute http or
// https URL with a host, header names that are tokens and values without CR, LF or NUL. The
// error names the fault. HttpClient::send checks the same before anything goes out.
Status checkHttpRequest(const HttpRequest& request);

// A reply whose status and header have arrived. Destroying it ends the exchange: a body read to
// its end leaves the connection for the next exchange, one left unread closes it; neither is an
// error.
class HttpReply {
 public:
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  ~HttpReply();

  int status() const;
  // The final reply's fields (never those of a 1xx), as received.
  const base::HeaderFields& headers() const;

  // Reads the next body bytes into `out`: at most out.size(), 0 once the body has ended (or
  // when `out` is empty). A transport failure, the deadline passing or cancellation give an
  // error, and so does every read after one.
  Result<std::size_t> read(std::span<char> out);
  // Reads the body until it ends or `limit` bytes are in; what lies beyond stays unread. To
  // learn whether a body is longer than n bytes, read n + 1.
  Result<std::string> readBody(std::size_t limit);

  struct Impl;
  explicit HttpReply(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct HttpClientOptions {
  // Every exchange ends by this long after send() began: connecting, sending, the header and
  // the whole body included. A read after it gives an error.
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  // The most header bytes of a reply; a longer header fails the exchange.
  std::size_t headerLimit = 64 * 1024;
};

// Safe to use from many threads at once. Connections are kept between exchanges and reused.
// No cookie is stored or sent on its own, and no authentication is answered; a redirect is
// handed back as any other reply, with its body. User information in a URL is sent as Basic
// credentials by libcurl and not at all by WinHTTP.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  // Exchanges still running keep what they use; they are not cut short.
  ~HttpClient();

  // Sends the request and returns once the final reply's status and header are in. Fails when
  // checkHttpRequest does, on a transport failure ("<METHOD> <url>: <reason>"), when the
  // deadline passes ("... : timed out") and on cancellation ("...: cancelled").
  Result<HttpReply> send(HttpRequest request) const;

  // Whether HttpRequest::decompress gets coded replies decoded here. True with libcurl; with
  // WinHTTP where the system offers decoding (not under Wine).
  bool decompresses() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qb::platform
