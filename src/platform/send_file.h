#pragma once

// Sending a file's bytes to a connected socket without copying them through the program: the
// system moves them from its file cache to the socket (sendfile on Linux, TransmitFile on
// Windows).

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>

#include "platform/fs.h"

namespace qb::platform {

// Gets the error (none on success) and the number of bytes sent.
using SendFileDone = std::function<void(const boost::system::error_code&, std::uint64_t)>;

// Sends the next `length` bytes of `file`, from its current position, which moves past what was
// sent. Call on the socket's executor, with no other write of the socket in progress; `file`
// must stay open until `done` has been called, once, on that executor. `progress` is called
// there with the count each time some bytes have gone, so that a caller can measure its rate. A
// file that ends before `length` bytes fails with boost::asio::error::eof; cancelling or closing
// the socket ends the sending with operation_aborted.
void asyncSendFile(boost::asio::ip::tcp::socket& socket, FileReader& file, std::uint64_t length,
                   std::function<void(std::uint64_t)> progress, SendFileDone done);

// Makes a write to a connection the peer has reset fail with an error instead of ending the
// process: sendfile has no MSG_NOSIGNAL, so on Linux SIGPIPE is ignored for the whole process.
// Call once, before serving; nothing on Windows.
void ignoreBrokenPipe();

// Brings the next `length` bytes of `file` (from its current position) into the system's file
// cache, so that asyncSendFile, which runs on an event thread, finds them there instead of
// waiting for the disk. Blocks; nothing on systems whose sending reads the disk asynchronously.
void prefetch(const FileReader& file, std::uint64_t length);

}  // namespace qb::platform
