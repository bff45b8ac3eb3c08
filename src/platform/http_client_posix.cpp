#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/ascii.h"
#include "base/http_syntax.h"
#include "platform/http_client.h"
#include "platform/http_reply_header.h"

// libcurl's multi interface, driven on the caller's thread: send() and HttpReply::read() run the
// transfer until what they wait for has arrived, so nothing runs in the background and the
// caller's pace sets the transfer's (libcurl pauses while the caller has bytes to take).

namespace qb::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for the caller before the transfer pauses until it takes them.
constexpr std::size_t pauseAt = 64 * 1024;
// Idle multi handles, each with the connections it keeps, held for the next exchanges.
constexpr std::size_t idleMultis = 16;

// libcurl is opened at the first exchange, not with the program: it and the libraries it needs
// in turn (TLS, Kerberos, LDAP, SSH...) took most of the service's time to start, and most runs
// of the program never fetch anything.
struct Curl {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
};

// libcurl's functions, initialised, or why it could not be opened.
const Result<Curl>& loadCurl() {
  static const Result<Curl> loaded = []() -> Result<Curl> {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(std::string("cannot load libcurl: ") + ::dlerror());
    Curl api{};
    bool complete = true;
    auto load = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          ::dlsym(library, name));
      complete = complete && function != nullptr;
    };
    load(api.easy_cleanup, "curl_easy_cleanup");
    load(api.easy_getinfo, "curl_easy_getinfo");
    load(api.easy_init, "curl_easy_init");
    load(api.easy_pause, "curl_easy_pause");
    load(api.easy_setopt, "curl_easy_setopt");
    load(api.easy_strerror, "curl_easy_strerror");
    load(api.global_init, "curl_global_init");
    load(api.multi_add_handle, "curl_multi_add_handle");
    load(api.multi_cleanup, "curl_multi_cleanup");
    load(api.multi_info_read, "curl_multi_info_read");
    load(api.multi_init, "curl_multi_init");
    load(api.multi_perform, "curl_multi_perform");
    load(api.multi_poll, "curl_multi_poll");
    load(api.multi_remove_handle, "curl_multi_remove_handle");
    load(api.multi_strerror, "curl_multi_strerror");
    load(api.multi_wakeup, "curl_multi_wakeup");
    load(api.share_cleanup, "curl_share_cleanup");
    load(api.share_init, "curl_share_init");
    load(api.share_setopt, "curl_share_setopt");
    load(api.slist_append, "curl_slist_append");
    load(api.slist_free_all, "curl_slist_free_all");
    load(api.version_info, "curl_version_info");
    // The library stays loaded for the rest of the process, as the functions above point into it.
    if (!complete) return fail("cannot load libcurl: a function is missing");
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("cannot start libcurl");
    return api;
  }();
  return loaded;
}

// The loaded library; only called once an exchange has it, so never when it failed to load.
const Curl& lib() { return *loadCurl(); }

// The blank line that ends a header, with its line break.
bool endsHeader(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return base::trimFieldWhitespace(line).empty();
}

}  // namespace

// What the exchanges of one client share: the DNS and TLS session caches, and the multi handles
// that keep connections between exchanges. A multi handle is used by one exchange at a time,
// since a connection cache may not be used from two threads at once.
struct HttpClient::Shared {
  explicit Shared(HttpClientOptions o) : options(o) {}

  ~Shared() {
    for (CURLM* multi : idle) lib().multi_cleanup(multi);
    if (share != nullptr) lib().share_cleanup(share);
  }

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // A multi handle for one exchange, or nullptr when there is none to give; libcurl is loaded
  // and the caches made at the first call.
  CURLM* takeMulti() {
    if (!loadCurl()) return nullptr;
    std::call_once(shareMade, [this] {
      share = lib().share_init();
      if (share == nullptr) return;
      lib().share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
      lib().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
      lib().share_setopt(share, CURLSHOPT_USERDATA, this);
      lib().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      lib().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    {
      std::lock_guard guard(poolMu);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return multi;
      }
    }
    return lib().multi_init();
  }

  void giveBack(CURLM* multi) {
    {
      std::lock_guard guard(poolMu);
      if (idle.size() < idleMultis) {
        idle.push_back(multi);
        return;
      }
    }
    lib().multi_cleanup(multi);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  const HttpClientOptions options;
  std::once_flag shareMade;
  CURLSH* share = nullptr;  // set once, at the first takeMulti
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex poolMu;
  std::vector<CURLM*> idle;
};

// One exchange: its handles, the reply's header and the body bytes the caller has not taken.
struct HttpReply::Impl {
  Impl(std::shared_ptr<HttpClient::Shared> s, HttpRequest r)
      : shared(std::move(s)),
        request(std::move(r)),
        what(request.method + " " + request.url),
        deadline(Clock::now() + shared->options.timeout) {}

  ~Impl() {
    onStop.reset();  // no wake-up after this point
    if (added)
      lib().multi_remove_handle(multi, easy);  // an unfinished transfer closes its connection
    if (easy != nullptr) lib().easy_cleanup(easy);
    if (fields != nullptr) lib().slist_free_all(fields);
    if (multi != nullptr) shared->giveBack(multi);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status start();
  // Runs the transfer until ready() holds or it has ended; an error when it failed, timed out
  // or was cancelled first.
  template <class Ready>
  Status pump(Ready ready);
  Result<std::size_t> read(std::span<char> out);

  // Records the exchange's failure, which every later read gives again, and ends the transfer:
  // its connection closes now, not when the reply goes.
  std::unexpected<Error> failWith(const std::string& reason) {
    failure = Error{what + ": " + reason};
    if (added) lib().multi_remove_handle(multi, easy);
    added = false;
    return std::unexpected(*failure);
  }
  std::unexpected<Error> failWith(CURLcode code) {
    if (headerTooLarge) return failWith("reply header too large");
    if (code == CURLE_OPERATION_TIMEDOUT) return failWith("timed out");
    return failWith(errorText[0] != '\0' ? std::string(errorText) : lib().easy_strerror(code));
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

  struct Wake {
    CURLM* multi;
    void operator()() const noexcept { lib().multi_wakeup(multi); }
  };

  std::shared_ptr<HttpClient::Shared> shared;
  HttpRequest request;     // owns the body libcurl sends from
  const std::string what;  // "<METHOD> <url>", the start of every error
  const Clock::time_point deadline;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* fields = nullptr;
  bool added = false;
  char errorText[CURL_ERROR_SIZE] = {};
  std::optional<std::stop_callback<Wake>> onStop;

  int status = 0;
  ReplyHeaderLines lines;      // the header as it comes in
  base::HeaderFields headers;  // once it is complete
  bool headerDone = false;
  std::size_t headerBytes = 0;
  bool headerTooLarge = false;

  std::string pending;    // body bytes received and not yet read
  std::size_t taken = 0;  // how much of `pending` has been read
  bool paused = false;
  bool finished = false;  // libcurl reported the transfer's end
  CURLcode result = CURLE_OK;
  std::optional<Error> failure;
};

std::size_t HttpReply::Impl::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& x = *static_cast<Impl*>(self);
  const std::size_t n = size * count;
  if (x.headerDone) return n;  // trailers
  x.headerBytes += n;
  if (x.headerBytes > x.shared->options.headerLimit) {
    x.headerTooLarge = true;
    return 0;
  }
  const std::string_view line(data, n);
  if (endsHeader(line)) {
    long code = 0;
    lib().easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      x.status = static_cast<int>(code);
      x.headers = x.lines.fields();
      x.headerDone = true;
    }
    return n;
  }
  x.lines.add(line);
  return n;
}

std::size_t HttpReply::Impl::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& x = *static_cast<Impl*>(self);
  if (x.pending.size() - x.taken >= pauseAt) {
    // libcurl keeps these bytes and offers them again once the transfer resumes.
    x.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  x.pending.append(data, size * count);
  return size * count;
}

Status HttpReply::Impl::start() {
  if (const auto& loaded = loadCurl(); !loaded) return failWith(loaded.error().message);
  multi = shared->takeMulti();
  if (multi == nullptr) return failWith("out of memory");
  easy = lib().easy_init();
  if (easy == nullptr) return failWith("out of memory");

  const std::string& method = request.method;
  for (const auto& [name, value] : request.headers) {
    // Asked to decode, the client makes the offer.
    if (request.decompress && base::equalsIgnoringAsciiCase(name, "Accept-Encoding")) continue;
    // "Name;" is libcurl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    fields = lib().slist_append(fields, line.c_str());
  }
  // libcurl's own fields: none unless the caller gave them.
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!request.headers.has(own))
      fields = lib().slist_append(fields, (std::string(own) + ":").c_str());
  }

  const long timeoutMs =
      static_cast<long>(std::min<std::int64_t>(shared->options.timeout.count(), LONG_MAX));
  lib().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  lib().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  lib().easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
  lib().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  lib().easy_setopt(easy, CURLOPT_HEADERDATA, this);
  lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  lib().easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (shared->share != nullptr) lib().easy_setopt(easy, CURLOPT_SHARE, shared->share);
  if (request.decompress) lib().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  const bool carriesBody =
      method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty();
  if (carriesBody) {
    // Sent from the request's own buffer, with its length.
    lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    lib().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    lib().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    lib().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (lib().multi_add_handle(multi, easy) != CURLM_OK) return failWith("cannot start the transfer");
  added = true;
  onStop.emplace(request.stop, Wake{multi});
  return {};
}

template <class Ready>
Status HttpReply::Impl::pump(Ready ready) {
  for (;;) {
    if (ready() || finished) return {};
    if (request.stop.stop_requested()) return failWith("cancelled");
    if (Clock::now() >= deadline) return failWith("timed out");
    int running = 0;
    if (const CURLMcode code = lib().multi_perform(multi, &running); code != CURLM_OK) {
      return failWith(lib().multi_strerror(code));
    }
    int queued = 0;
    while (CURLMsg* message = lib().multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
    if (ready() || finished) return {};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    // Returns on activity, on libcurl's own timers, or when the stop callback wakes it.
    if (const CURLMcode code = lib().multi_poll(multi, nullptr, 0, waitMs, nullptr);
        code != CURLM_OK) {
      return failWith(lib().multi_strerror(code));
    }
  }
}

Result<std::size_t> HttpReply::Impl::read(std::span<char> out) {
  if (failure) return std::unexpected(*failure);
  if (out.empty()) return 0;
  if (!finished) {
    if (request.stop.stop_requested()) return failWith("cancelled");
    if (Clock::now() >= deadline) return failWith("timed out");
  }
  if (taken == pending.size()) {
    pending.clear();
    taken = 0;
    if (paused) {
      paused = false;
      // May hand the bytes kept at the pause to onBody at once.
      if (lib().easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) {
        return failWith("cannot resume the transfer");
      }
    }
    if (auto pumped = pump([&] { return taken < pending.size(); }); !pumped) {
      return std::unexpected(pumped.error());
    }
  }
  if (taken < pending.size()) {
    const std::size_t n = std::min(out.size(), pending.size() - taken);
    std::memcpy(out.data(), pending.data() + taken, n);
    taken += n;
    return n;
  }
  if (result != CURLE_OK) return failWith(result);
  return 0;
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
  if (auto started = impl->start(); !started) return std::unexpected(started.error());
  if (auto pumped = impl->pump([&] { return impl->headerDone; }); !pumped) {
    return std::unexpected(pumped.error());
  }
  if (!impl->headerDone) {
    return impl->failWith(impl->result != CURLE_OK ? impl->result : CURLE_GOT_NOTHING);
  }
  forgetDecodedCoding(impl->headers, impl->request.decompress);
  return HttpReply(std::move(impl));
}

bool HttpClient::decompresses() const {
  if (!loadCurl()) return false;
  return (lib().version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
}

}  // namespace qb::platform
