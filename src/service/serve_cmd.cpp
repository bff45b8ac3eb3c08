#include "service/serve_cmd.h"

#include <boost/url/parse.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/descriptors.h"
#include "platform/path_syntax.h"
#include "platform/registry_changes.h"
#include "platform/single_instance.h"
#include "service/flags.h"
#include "service/server.h"
#include "settings/install_dir.h"
#include "settings/random.h"

namespace qb::service {
namespace {

// Replacement ports tried when the stored one cannot be bound.
constexpr int maxReplacementPorts = 5;

struct ServeFlags {
  std::int64_t port = 0;
  std::string secret;
  std::string site;
  std::string cache;
  std::chrono::nanoseconds idle{};
  bool permanentDelete = false;
  std::string feedback;
};

Result<ServeFlags> parseFlags(const std::vector<std::string>& args) {
  FlagSet flags("serve");
  auto* port = flags.defineInt("port", 0, "端口（测试用；不给时用注册表中的设置）");
  auto* secret = flags.defineString("secret", "", "密钥（测试用）");
  auto* site = flags.defineString("site", "", "网页的来源（测试用）");
  auto* cache = flags.defineString("cache", "", "网页缓存的文件夹（测试用）");
  auto* idle = flags.defineDuration("idle", std::chrono::minutes(10), "空闲多久后退出");
  auto* permanentDelete =
      flags.defineBool("permanent-delete", false, "删除时不移到回收站（测试用）");
  auto* feedback = flags.defineString("feedback", "", "反馈接口的地址（测试用）");
  if (auto parsed = flags.parse(args); !parsed) {
    std::fputs(flags.diagnostics().c_str(), stderr);
    return std::unexpected(parsed.error());
  }
  return ServeFlags{*port, *secret, *site, *cache, *idle, *permanentDelete, *feedback};
}

std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

Result<boost::urls::url> parseSite(const std::string& text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return fail("parse \"" + text + "\": " + parsed.error().message());
  return boost::urls::url(*parsed);
}

// The Site setting in force, kept between changes of the settings: reading it from the hive
// cost more than the whole rest of a stored asset's answer, and every request asks for it.
class SiteSetting {
 public:
  explicit SiteSetting(settings::Store store) : store_(std::move(store)) {}

  std::optional<boost::urls::url> operator()() {
    std::lock_guard lock(mu_);
    if (changes_.changedSinceLastLook()) {
      auto parsed = parseSite(store_.Site());
      kept_ = parsed ? std::optional(*std::move(parsed)) : std::nullopt;
    }
    return kept_;
  }

 private:
  const settings::Store store_;
  std::mutex mu_;  // guards the rest: requests ask from any thread
  platform::RegistryChanges changes_;
  std::optional<boost::urls::url> kept_;
};

// Binds the stored port, else up to five random ones, each stored before it is tried.
Result<Listener> bindStoredPort(const settings::Store& store, int port) {
  auto listener = Listener::bind(port);
  for (int tries = 0; !listener && tries < maxReplacementPorts; ++tries) {
    port = settings::randomPort();
    if (auto stored = store.SetPort(port); !stored) return std::unexpected(stored.error());
    listener = Listener::bind(port);
  }
  return listener;
}

}  // namespace

Status serveCmd(const settings::Store& store, const std::vector<std::string>& args) {
  auto flags = parseFlags(args);
  if (!flags) return std::unexpected(flags.error());
  // Every open connection holds a descriptor; the common soft limit of 1024 would let a few
  // hundred idle ones starve the rest.
  platform::raiseDescriptorLimit();

  ServiceConfig config;
  config.Idle = flags->idle;
  config.PermanentDelete = flags->permanentDelete;
  config.FeedbackURL = flags->feedback;

  std::string siteText;
  std::optional<Listener> listener;
  if (flags->port != 0) {
    // Test mode: everything from the flags; the registry and the guard stay untouched.
    if (flags->secret.empty() || flags->site.empty()) {
      return fail("--port needs --secret and --site");
    }
    if (flags->port < 0 || flags->port > 65535) {
      return fail("listen tcp 127.0.0.1:" + std::to_string(flags->port) + ": invalid port");
    }
    auto bound = Listener::bind(static_cast<int>(flags->port));
    if (!bound) return std::unexpected(bound.error());
    listener.emplace(*std::move(bound));
    config.Port = static_cast<int>(flags->port);
    config.Secret = flags->secret;
    config.CacheDir = flags->cache;
    siteText = withoutTrailingSlashes(flags->site);
  } else {
    auto acquired = platform::acquireSingleInstance("QuillbrightHelperServe");
    if (!acquired) return std::unexpected(acquired.error());
    if (!*acquired) return {};
    auto stored = store.ServerConfig();
    if (!stored) return std::unexpected(stored.error());
    auto bound = bindStoredPort(store, stored->port);
    if (!bound) return std::unexpected(bound.error());
    listener.emplace(*std::move(bound));
    config.Port = listener->port();
    config.Secret = stored->secret;
    config.CacheDir = platform::native_path::join(settings::installDir(), "cache");
    siteText = store.Site();
    config.SiteFunc = [kept = std::make_shared<SiteSetting>(store)] { return (*kept)(); };
  }

  auto site = parseSite(siteText);
  if (!site) return std::unexpected(site.error());
  config.Site = *std::move(site);
  Server server(std::move(config));
  return server.Serve(*std::move(listener));
}

}  // namespace qb::service
