#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/send_file.h"
#include "platform/socket_options.h"

namespace qb::platform {

static_assert(moreToSend == MSG_MORE);

namespace {

using boost::system::error_code;

// The most one sendfile call is asked for; it moves what the socket takes and returns.
constexpr std::uint64_t maxCall = 1u << 30;

// Sends while the socket takes bytes, then waits on the event loop until it takes more.
class SendFileOp : public std::enable_shared_from_this<SendFileOp> {
 public:
  SendFileOp(boost::asio::ip::tcp::socket& socket, int fd, std::uint64_t length,
             std::function<void(std::uint64_t)> progress, SendFileDone done)
      : socket_(socket),
        fd_(fd),
        left_(length),
        progress_(std::move(progress)),
        done_(std::move(done)) {}

  void step() {
    while (left_ > 0) {
      // A null offset reads from the file's position and moves it.
      const ssize_t n = ::sendfile(socket_.native_handle(), fd_, nullptr,
                                   static_cast<std::size_t>(std::min(left_, maxCall)));
      if (n > 0) {
        left_ -= static_cast<std::uint64_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
        progress_(static_cast<std::uint64_t>(n));
        continue;
      }
      if (n == 0) return finish(boost::asio::error::eof);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return finish(error_code(errno, boost::system::system_category()));
      }
      socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                         [self = shared_from_this()](const error_code& ec) {
                           if (ec) return self->finish(ec);
                           self->step();
                         });
      return;
    }
    finish({});
  }

 private:
  void finish(const error_code& ec) { done_(ec, sent_); }

  boost::asio::ip::tcp::socket& socket_;
  const int fd_;
  std::uint64_t left_;
  std::uint64_t sent_ = 0;
  std::function<void(std::uint64_t)> progress_;
  SendFileDone done_;
};

}  // namespace

void asyncSendFile(boost::asio::ip::tcp::socket& socket, FileReader& file, std::uint64_t length,
                   std::function<void(std::uint64_t)> progress, SendFileDone done) {
  error_code ec;
  // sendfile must never block the event thread on a full socket; a socket already made
  // non-blocking costs no call.
  if (!socket.non_blocking() && !socket.native_non_blocking()) {
    socket.native_non_blocking(true, ec);
    if (ec) return done(ec, 0);
  }
  std::make_shared<SendFileOp>(socket, static_cast<int>(file.nativeHandle()), length,
                               std::move(progress), std::move(done))
      ->step();
}

void ignoreBrokenPipe() {
  // To a client that has reset the connection sendfile raises SIGPIPE, which would end the whole
  // process. Ignored, the call fails with EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
}

void prefetch(const FileReader& file, std::uint64_t length) {
  const int fd = static_cast<int>(file.nativeHandle());
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  // Only a hint: sendfile reads whatever is still missing itself.
  if (position >= 0) ::readahead(fd, position, static_cast<std::size_t>(length));
}

}  // namespace qb::platform
