/*
 * Implements the raw test client with Boost.Asio and Beast, one single-threaded io_context per
 * connection. Each read starts an asynchronous operation whose handler sets a local done flag;
 * Impl::awaited then drives the context for at most patience and cancels on timeout. Received
 * bytes live in one shared flat_buffer, so bytes past one reply are still there for the next
 * readReply, waitForBytes or closedByServer.
 */
#include "support/raw_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace qb::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// With repeated headers the first one received wins.
std::string RawReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return {};
}

bool RawReply::hasHeader(std::string_view name) const {
  for (const auto& field : headers) {
    if (boost::beast::iequals(field.first, name)) return true;
  }
  return false;
}

struct RawConnection::Impl {
  net::io_context context{1};
  tcp::socket socket{context};
  boost::beast::flat_buffer buffer;  // received bytes not yet split into replies
  std::chrono::milliseconds patience;
  bool connected = false;

  // Runs the started operation until it completes (true) or patience runs out (false; the
  // operation is cancelled).
  bool awaited(const bool& done) {
    // restart is needed because the previous run left the context stopped.
    context.restart();
    context.run_for(patience);
    if (done) return true;
    error_code ignored;
    // Cancelling makes the pending handler run with an abort error; the plain run() lets it finish
    // so it cannot touch the caller's locals after awaited returns.
    socket.cancel(ignored);
    context.run();
    return false;
  }
};

RawConnection::RawConnection(int port, std::chrono::milliseconds patience)
    : impl_(std::make_unique<Impl>()) {
  impl_->patience = patience;
  // Beast reads no more at once than the buffer's free room, and never less than 512 bytes: a
  // buffer left at 512 bytes took a 32 MiB body in 65,536 reads, each a trip through Wine's
  // server under Wine. Room for 64 KiB, Beast's largest read, is kept from the start.
  impl_->buffer.reserve(64 * 1024);
  error_code ec;
  impl_->socket.connect(
      tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
  // A failed connect is recorded rather than thrown.
  impl_->connected = !ec;
}

RawConnection::~RawConnection() = default;
RawConnection::RawConnection(RawConnection&&) noexcept = default;
RawConnection& RawConnection::operator=(RawConnection&&) noexcept = default;

bool RawConnection::connected() const { return impl_->connected; }

bool RawConnection::send(std::string_view bytes) {
  error_code ec;
  net::write(impl_->socket, net::buffer(bytes), ec);
  return !ec;
}

void RawConnection::shutdownSend() {
  error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

qb::Result<RawReply> RawConnection::readReply(bool head) {
  http::response_parser<http::string_body> parser;
  // No body limit, so large bodies are read whole; headers may take up to 1 MiB.
  parser.body_limit(boost::none);
  parser.header_limit(1024 * 1024);
  parser.skip(head);
  error_code ec;
  bool done = false;
  // The handler captures locals by reference; awaited makes sure it has run before they go out of
  // scope.
  http::async_read(impl_->socket, impl_->buffer, parser, [&](const error_code& e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!impl_->awaited(done)) return qb::fail("reading the reply: timed out");
  if (ec) return qb::fail("reading the reply: " + ec.message());
  RawReply reply;
  const auto& message = parser.get();
  reply.status = static_cast<int>(message.result_int());
  // Headers are copied in wire order; pipelined bytes past this reply stay in the buffer.
  for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
  reply.body = message.body();
  return reply;
}

bool RawConnection::waitForBytes(std::size_t count) {
  while (impl_->buffer.size() < count) {
    error_code ec;
    bool done = false;
    std::size_t got = 0;
    // Each pass reads up to 64 KiB into the buffer's free room, and commit makes those bytes count
    // in size().
    impl_->socket.async_read_some(impl_->buffer.prepare(64 * 1024),
                                  [&](const error_code& e, std::size_t n) {
                                    ec = e;
                                    got = n;
                                    done = true;
                                  });
    if (!impl_->awaited(done) || ec) return false;
    impl_->buffer.commit(got);
  }
  return true;
}

bool RawConnection::closedByServer() {
  // Unparsed bytes mean the server did send more.
  if (impl_->buffer.size() > 0) return false;
  char byte = 0;
  error_code ec;
  bool done = false;
  impl_->socket.async_read_some(net::buffer(&byte, 1), [&](const error_code& e, std::size_t) {
    ec = e;
    done = true;
  });
  // A timeout means the connection is open but silent; a received byte also gives false, since ec
  // is then clear.
  if (!impl_->awaited(done)) return false;
  return ec == net::error::eof || ec == net::error::connection_reset;
}

}  // namespace qb::test
