// The HTTP request parser and its limits: a request in pieces as the network splits it, the
// header turned into a Request, a chunked body delivered into a bounded buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http/http_request_parser.h"

using qb::service::RequestParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, so that every split of the bytes gets tried.
  const std::size_t piece = 1 + data[0] % 97;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  RequestParser parser;
  parser.eager(true);
  std::array<char, 4096> sink{};
  std::size_t headerBytes = 0;
  std::string_view pending;
  while (!parser.is_done()) {
    if (pending.empty()) {
      if (input.empty()) break;
      pending = input.substr(0, piece);
      input.remove_prefix(pending.size());
    }
    if (parser.is_header_done() && parser.sink.empty()) {
      parser.sink = sink;
      parser.delivered = 0;
    }
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    if (!parser.is_header_done()) headerBytes += used;
    pending.remove_prefix(used);
    if (ec == boost::beast::http::error::need_more) {
      // The parser wants the rest of a line: hand it this piece and the next together.
      if (input.empty()) break;
      std::string_view more = input.substr(0, piece);
      input.remove_prefix(more.size());
      pending = std::string_view(pending.data(), pending.size() + more.size());
      continue;
    }
    if (ec == boost::beast::http::error::need_buffer) {
      parser.sink = sink;
      parser.delivered = 0;
      continue;
    }
    if (ec) break;
    if (parser.delivered > sink.size()) std::abort();
    if (parser.is_header_done() && !parser.headers.get("Content-Length").empty() &&
        parser.declaredLength()) {
      // A body with a length is read by the connection, not the parser.
      break;
    }
  }
  if (headerBytes > qb::service::headerLimit) std::abort();
  if (parser.is_header_done()) {
    std::size_t fields = 0;
    for ([[maybe_unused]] const auto& field : parser.headers) ++fields;
    if (fields > qb::service::maxHeaderFields) std::abort();
    if (parser.refusal == 0) {
      auto request = qb::service::makeRequest(parser);
      if (request && !request->rawQuery.empty() && request->target.find('?') == std::string::npos &&
          request->target != "*") {
        std::abort();  // a query must come from the target
      }
    }
  }
  return 0;
}
