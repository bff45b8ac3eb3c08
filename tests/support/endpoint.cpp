/*
 * Runs an HttpServer on a background thread over a listener bound to a port the system picks, and
 * builds loopback URLs for it. Also gives a free-port probe and a gzip encoder that emits only
 * stored deflate blocks.
 */
#include "support/endpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qb::test {

Endpoint::Endpoint(service::Handler handler, service::HttpServerOptions options)
    : server_(std::make_unique<service::HttpServer>(std::move(handler), options)) {
  auto listener = service::Listener::bind(0);
  // When the bind fails the test fails, port_ stays 0 and no thread starts, so the destructor has
  // nothing to join.
  if (!listener) {
    ADD_FAILURE() << listener.error().message;
    return;
  }
  port_ = listener->port();
  // The thread captures this, so the Endpoint has to stay at its address until the destructor
  // joins the thread.
  thread_ = std::thread([this, l = std::move(*listener)]() mutable {
    auto served = server_->serve(std::move(l));
    EXPECT_TRUE(served) << served.error().message;
  });
}

Endpoint::~Endpoint() {
  server_->shutdown();
  if (thread_.joinable()) thread_.join();
}

std::string Endpoint::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int closedPort() {
  auto listener = service::Listener::bind(0);
  // Gives 1 when no listener could be bound.
  return listener ? listener->port() : 1;
}

namespace {

std::uint32_t crc32(std::string_view data) {
  // The table is built on the first call only.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string gzipStored(std::string_view data) {
  // Header: magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  constexpr std::size_t blockLimit = 65535;
  std::size_t at = 0;
  do {
    // A block holds at most 65535 bytes because its length field is 16 bits, so 70000 bytes become
    // blocks of 65535 and 4465, and only the last is marked final. The do-while gives empty data
    // one final empty block.
    const std::size_t size = std::min(blockLimit, data.size() - at);
    const bool last = at + size == data.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    appendLittleEndian(out, static_cast<std::uint32_t>(size), 2);
    // NLEN is the one's complement of the length: 4465 (0x1171) gives 0xEE8E.
    appendLittleEndian(out, static_cast<std::uint32_t>(~size & 0xFFFF), 2);
    out.append(data.substr(at, size));
    at += size;
  } while (at < data.size());
  appendLittleEndian(out, crc32(data), 4);
  // The trailer's size field is the input length modulo 2^32.
  appendLittleEndian(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

}  // namespace qb::test
