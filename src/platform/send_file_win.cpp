#include <winsock2.h>
#include <mswsock.h>

#include <algorithm>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <memory>
#include <utility>

#include "platform/send_file.h"

namespace qb::platform {
namespace {

using boost::system::error_code;

// The most one TransmitFile call is asked for: the progress callback, by which the caller
// measures the client's rate, runs after each call, so a slow client still shows progress.
constexpr std::uint64_t maxCall = 1024 * 1024;

// One TransmitFile call after another, each completing through the socket's I/O completion port.
// TransmitFile reads the file at the offset given in its OVERLAPPED, not at the file's position,
// which is therefore read at the start and moved at the end.
class SendFileOp : public std::enable_shared_from_this<SendFileOp> {
 public:
  SendFileOp(boost::asio::ip::tcp::socket& socket, HANDLE file, std::uint64_t offset,
             std::uint64_t length, std::function<void(std::uint64_t)> progress, SendFileDone done)
      : socket_(socket),
        file_(file),
        offset_(offset),
        left_(length),
        progress_(std::move(progress)),
        done_(std::move(done)) {}

  void step() {
    if (left_ == 0) return finish({});
    boost::asio::windows::overlapped_ptr overlapped(
        socket_.get_executor(), [self = shared_from_this()](const error_code& ec, std::size_t n) {
          self->sent(n);
          if (ec) return self->finish(ec);
          if (n == 0) return self->finish(boost::asio::error::eof);
          self->progress_(n);
          self->step();
        });
    OVERLAPPED* position = overlapped.get();
    position->Offset = static_cast<DWORD>(offset_);
    position->OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    const DWORD want = static_cast<DWORD>(std::min(left_, maxCall));
    const BOOL ok = ::TransmitFile(static_cast<SOCKET>(socket_.native_handle()), file_, want, 0,
                                   position, nullptr, 0);
    const DWORD error = ::WSAGetLastError();
    if (!ok && error != ERROR_IO_PENDING && error != WSA_IO_PENDING) {
      overlapped.complete(error_code(static_cast<int>(error), boost::system::system_category()), 0);
    } else {
      // The completion port delivers the result, also of a call that finished at once.
      overlapped.release();
    }
  }

 private:
  void sent(std::size_t n) {
    offset_ += n;
    left_ -= std::min<std::uint64_t>(left_, n);
    total_ += n;
  }

  void finish(const error_code& ec) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset_);
    ::SetFilePointerEx(file_, to, nullptr, FILE_BEGIN);
    done_(ec, total_);
  }

  boost::asio::ip::tcp::socket& socket_;
  const HANDLE file_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::uint64_t total_ = 0;
  std::function<void(std::uint64_t)> progress_;
  SendFileDone done_;
};

}  // namespace

void asyncSendFile(boost::asio::ip::tcp::socket& socket, FileReader& file, std::uint64_t length,
                   std::function<void(std::uint64_t)> progress, SendFileDone done) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.nativeHandle());
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return done(error_code(static_cast<int>(::GetLastError()), boost::system::system_category()),
                0);
  }
  std::make_shared<SendFileOp>(socket, handle, static_cast<std::uint64_t>(position.QuadPart),
                               length, std::move(progress), std::move(done))
      ->step();
}

void ignoreBrokenPipe() {
  // Windows raises no signal for a reset connection.
}

void prefetch(const FileReader&, std::uint64_t) {
  // TransmitFile reads the file asynchronously itself.
}

}  // namespace qb::platform
