#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/ascii.h"
#include "base/http_syntax.h"
#include "platform/http_client.h"
#include "platform/http_reply_header.h"
#include "platform/http_target.h"
#include "platform/wide_win.h"
#include "platform/win_error.h"

// WinHTTP in asynchronous mode. Every call returns at once and completes through the status
// callback; the caller's thread waits for the completion, for its deadline and for its stop
// token, whichever comes first. When the wait ends without the completion, the caller closes the
// request handle itself and goes: nothing else ever closes it, so no call can meet a handle
// closed (and perhaps reused) under it, and the deadline holds even where the system's own
// timeouts do not bound a call (WinHttpSetTimeouts did not bound a slow reply under Wine).

namespace qb::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes asked of WinHTTP by one read.
constexpr DWORD readPiece = 64 * 1024;
// How often a wait for a completion looks at the stop token. No std::stop_callback is
// registered for it: libstdc++ 12 for Windows (no futex) can lose the wake-up of the semaphore
// that ~stop_callback waits on while another thread's stop request is running the callback
// (GCC bug 106183), which left the waiting thread asleep for good.
constexpr auto stopPoll = std::chrono::milliseconds(10);

// WinHTTP's texts live in winhttp.dll, not in the system's table.
std::string describe(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return "timed out";
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = text.empty() ? winErrorText(code) : toUtf8(text);
  if (buffer != nullptr) ::LocalFree(buffer);
  return message;
}

DWORD millisecondsOf(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(duration.count(), 1, INT_MAX));
}

// What the caller and WinHTTP's callbacks share for one request handle. It lives until the
// handle's last callback (HANDLE_CLOSING), so a completion that comes after the caller has
// gone still finds its buffer and the body it was sending.
struct Call {
  std::mutex mu;
  std::condition_variable done;
  bool completed = true;
  DWORD error = 0;
  DWORD bytes = 0;
  std::string body;         // what WinHttpSendRequest sends from
  std::vector<char> piece;  // what WinHttpReadData reads into

  void complete(DWORD e, DWORD n) {
    {
      std::lock_guard lock(mu);
      completed = true;
      error = e;
      bytes = n;
    }
    done.notify_all();
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (context == 0) return;
  auto* owner = reinterpret_cast<std::shared_ptr<Call>*>(context);
  Call& call = **owner;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      call.complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      call.complete(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      call.complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete owner;  // the last callback of the handle
      break;
    default:
      break;
  }
}

struct HandleCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, HandleCloser>;

}  // namespace

// The session: WinHTTP keeps its connections, for every exchange of the client.
struct HttpClient::Shared {
  explicit Shared(HttpClientOptions o) : options(o) {
    // No agent: a request carries a User-Agent only when the caller gives one.
    session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) {
      session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!session) {
      openError = ::GetLastError();
      return;
    }
    decodes = probeDecoding();
  }

  // Whether the system decodes content codings, asked of a request that is never sent.
  bool probeDecoding() const {
    UniqueInternet connect(::WinHttpConnect(session.get(), L"localhost", 80, 0));
    if (!connect) return false;
    UniqueInternet request(::WinHttpOpenRequest(
        connect.get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    DWORD flags = WINHTTP_DECOMPRESSION_FLAG_ALL;
    return request &&
           ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof flags);
  }

  const HttpClientOptions options;
  UniqueInternet session;
  DWORD openError = 0;
  bool decodes = false;
};

struct HttpReply::Impl {
  Impl(std::shared_ptr<HttpClient::Shared> s, HttpRequest r)
      : shared(std::move(s)),
        request(std::move(r)),
        what(request.method + " " + request.url),
        deadline(Clock::now() + shared->options.timeout),
        call(std::make_shared<Call>()) {
    call->body = std::move(request.body);
  }

  ~Impl() {
    // A body not read to its end takes its connection with it.
    if (handle != nullptr) ::WinHttpCloseHandle(handle);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status open();
  // Starts one asynchronous call and waits for its completion; on the deadline or the stop
  // request the request handle is closed and the exchange fails.
  template <class Start>
  Status await(Start start, std::string_view operation);
  Status readHeader();
  Result<std::size_t> read(std::span<char> out);

  std::unexpected<Error> failWith(const std::string& reason) {
    failure = Error{what + ": " + reason};
    return std::unexpected(*failure);
  }
  // Ends the exchange for good: no call is in progress once the handle is closed.
  std::unexpected<Error> abandon(const std::string& reason) {
    if (handle != nullptr) ::WinHttpCloseHandle(std::exchange(handle, nullptr));
    return failWith(reason);
  }

  std::shared_ptr<HttpClient::Shared> shared;
  HttpRequest request;
  const std::string what;  // "<METHOD> <url>", the start of every error
  const Clock::time_point deadline;
  std::shared_ptr<Call> call;

  UniqueInternet connect;
  HINTERNET handle = nullptr;  // the request; closed only by the caller's thread
  DWORD_PTR context = 0;       // what its callbacks are given
  bool decoding = false;

  int status = 0;
  base::HeaderFields headers;
  bool ended = false;  // the body has been read to its end
  // The length the reply announces for its body as it arrives, and what has arrived: WinHTTP
  // under Wine ends a body cut short by the peer as if it were whole.
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  std::optional<Error> failure;
};

Status HttpReply::Impl::open() {
  if (!shared->session) return failWith(describe(shared->openError));
  auto target = httpTarget(request.url);
  if (!target) return failWith(target.error().message);
  connect.reset(
      ::WinHttpConnect(shared->session.get(), toWide(target->host).c_str(), target->port, 0));
  if (!connect) return failWith(describe(::GetLastError()));
  // The object is sent as written: it is already escaped.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target->secure) flags |= WINHTTP_FLAG_SECURE;
  handle = ::WinHttpOpenRequest(connect.get(), toWide(request.method).c_str(),
                                toWide(target->object).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (handle == nullptr) return failWith(describe(::GetLastError()));

  // The callbacks' share of the Call, given back at HANDLE_CLOSING.
  auto* owner = new std::shared_ptr<Call>(call);
  context = reinterpret_cast<DWORD_PTR>(owner);
  if (::WinHttpSetStatusCallback(
          handle, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    const DWORD error = ::GetLastError();
    ::WinHttpCloseHandle(std::exchange(handle, nullptr));
    delete owner;  // no callback knew of it
    return failWith(describe(error));
  }

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD disabled =
      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  DWORD headerLimit =
      static_cast<DWORD>(std::min<std::size_t>(shared->options.headerLimit, INT_MAX));
  // Each of the system's own limits is the whole deadline, so that work WinHTTP still does for
  // an abandoned request ends by then too.
  const DWORD limit = millisecondsOf(shared->options.timeout);
  DWORD responseLimit = limit;
  if (!::WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
      !::WinHttpSetTimeouts(handle, static_cast<int>(limit), static_cast<int>(limit),
                            static_cast<int>(limit), static_cast<int>(limit))) {
    return abandon(describe(::GetLastError()));
  }
  // Not every WinHTTP knows these; the deadline holds without them.
  ::WinHttpSetOption(handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit,
                     sizeof headerLimit);
  ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit,
                     sizeof responseLimit);
  if (request.decompress) {
    // Where the system cannot decode, nothing is offered, so no reply comes coded.
    DWORD codings = WINHTTP_DECOMPRESSION_FLAG_ALL;
    decoding = ::WinHttpSetOption(handle, WINHTTP_OPTION_DECOMPRESSION, &codings, sizeof codings);
  }

  std::wstring fields;
  for (const auto& [name, value] : request.headers) {
    // Asked to decode, the client makes the offer: its own, or none where it cannot decode.
    if (request.decompress && base::equalsIgnoringAsciiCase(name, "Accept-Encoding")) continue;
    fields += toWide(name + ": " + value) + L"\r\n";
  }
  if (!fields.empty() && !::WinHttpAddRequestHeaders(handle, fields.c_str(), static_cast<DWORD>(-1),
                                                     WINHTTP_ADDREQ_FLAG_ADD)) {
    return abandon(describe(::GetLastError()));
  }
  return {};
}

template <class Start>
Status HttpReply::Impl::await(Start start, std::string_view operation) {
  if (request.stop.stop_requested()) return abandon("cancelled");
  if (Clock::now() >= deadline) return abandon("timed out");
  {
    std::lock_guard lock(call->mu);
    call->completed = false;
  }
  if (!start()) {
    const DWORD error = ::GetLastError();
    return abandon(std::string(operation) + ": " + describe(error));
  }
  std::unique_lock lock(call->mu);
  while (!call->completed && !request.stop.stop_requested() && Clock::now() < deadline) {
    call->done.wait_until(lock, std::min(deadline, Clock::now() + stopPoll),
                          [&] { return call->completed; });
  }
  if (!call->completed) {
    lock.unlock();
    return abandon(request.stop.stop_requested() ? "cancelled" : "timed out");
  }
  if (call->error != 0) {
    const DWORD error = call->error;
    lock.unlock();
    // The system's own timeouts are set to the deadline too and may end the call first.
    if (Clock::now() >= deadline) return abandon("timed out");
    return abandon(describe(error));
  }
  return {};
}

Status HttpReply::Impl::readHeader() {
  const std::string& method = request.method;
  const bool carriesBody =
      method == "POST" || method == "PUT" || method == "PATCH" || !call->body.empty();
  const DWORD length = static_cast<DWORD>(call->body.size());
  if (auto sent = await(
          [&] {
            // The body goes out whole with its length, from the Call that outlives the request.
            void* data = call->body.empty() ? WINHTTP_NO_REQUEST_DATA : call->body.data();
            return ::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length,
                                        carriesBody ? length : 0, context) != FALSE;
          },
          "send");
      !sent) {
    return sent;
  }
  if (auto received =
          await([&] { return ::WinHttpReceiveResponse(handle, nullptr) != FALSE; }, "receive");
      !received) {
    return received;
  }

  DWORD code = 0;
  DWORD size = sizeof code;
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return abandon(describe(::GetLastError()));
  }
  status = static_cast<int>(code);

  DWORD bytes = 0;
  ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return abandon(describe(::GetLastError()));
  }
  raw.resize(bytes / sizeof(wchar_t));
  const std::string text = toUtf8(raw);
  // Not every WinHTTP takes the limit as an option (Wine does not).
  if (text.size() > shared->options.headerLimit) return abandon("reply header too large");
  headers = parseReplyHeader(text);
  forgetDecodedCoding(headers, decoding);
  const bool bodyless = request.method == "HEAD" || status == 204 || status == 304;
  if (!bodyless) announced = base::parseContentLength(headers.get("Content-Length"));
  call->piece.resize(readPiece);
  return {};
}

Result<std::size_t> HttpReply::Impl::read(std::span<char> out) {
  if (failure) return std::unexpected(*failure);
  if (out.empty() || ended) return 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), readPiece));
  if (auto got = await(
          [&] { return ::WinHttpReadData(handle, call->piece.data(), want, nullptr) != FALSE; },
          "read");
      !got) {
    return std::unexpected(got.error());
  }
  const std::size_t n = std::min<std::size_t>(call->bytes, want);
  if (n == 0) {
    if (announced && received < *announced) {
      return abandon("connection closed before the end of the body");
    }
    ended = true;
    return 0;
  }
  received += n;
  std::memcpy(out.data(), call->piece.data(), n);
  return n;
}

HttpReply::HttpReply(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

int HttpReply::status() const { return impl_->status; }
const base::HeaderFields& HttpReply::headers() const { return impl_->headers; }
Result<std::size_t> HttpReply::read(std::span<char> out) { return impl_->read(out); }

HttpClient::HttpClient(HttpClientOptions options) : shared_(std::make_shared<Shared>(options)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::send(HttpRequest request) const {
  if (auto valid = checkHttpRequest(request); !valid) return std::unexpected(valid.error());
  auto impl = std::make_unique<HttpReply::Impl>(shared_, std::move(request));
  if (auto opened = impl->open(); !opened) return std::unexpected(opened.error());
  if (auto header = impl->readHeader(); !header) return std::unexpected(header.error());
  return HttpReply(std::move(impl));
}

bool HttpClient::decompresses() const { return shared_->decodes; }

}  // namespace qb::platform
