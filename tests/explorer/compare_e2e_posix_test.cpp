// select and compare as Explorer runs them: the real executable with a home and settings of the
// test's own, message boxes through a stand-in zenity and the browser a stand-in xdg-open, both
// first on PATH; the test reads the redirect page xdg-open is given. compare starts the service
// detached and finds it by polling; the test then talks to that service as the compare page
// would, and stops it at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>

#include "cmd/texts.h"
#include "explorer/control_client.h"
#include "explorer/verbs.h"
#include "platform/path_syntax.h"
#include "settings/store.h"
#include "support/child_process.h"
#include "support/menu_verbs.h"
#include "support/raw_http.h"
#include "support/registry_values.h"
#include "support/scoped_environment.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace qb::explorer {
namespace {

namespace fs = std::filesystem;

class CompareProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env_.set(name, home_.folder(name));
    }
    qb::test::writeRecordingStandIn(bin(), "zenity");
    qb::test::writeRecordingStandIn(bin(), "xdg-open");
    const char* path = getenv("PATH");
    env_.set("PATH", bin() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    env_.set("DISPLAY", ":99");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env_.set(name, std::nullopt);
    env_.set("LANG", "en_US.UTF-8");
  }
  // The service that compare started would otherwise run until it is idle.
  void TearDown() override { stopServer(store_); }

  std::string bin() const { return home_.folder("bin"); }

  // Runs the program with `args` and expects it to end with status 0.
  void run(const std::vector<std::string>& args) {
    std::vector<std::string> line{QB_EXE};
    line.insert(line.end(), args.begin(), args.end());
    const qb::test::RunResult result = qb::test::runProgram(line);
    EXPECT_EQ(result.status, 0) << args.front() << ": " << result.errorOutput;
  }

  // The message box zenity was asked for, one line per argument (a line end in the text
  // splits it); empty when none was.
  std::vector<std::string> box() const {
    if (!fs::exists(bin() + "/zenity.log")) return {};
    return qb::test::recordedArguments(bin(), "zenity");
  }
  void forgetBox() const { fs::remove(bin() + "/zenity.log"); }

  // The URL the browser was given, waiting for the stand-in that was started detached: it gets
  // the path of a private redirect page, never the URL itself.
  std::string openedURL() const {
    auto lines = qb::test::recordedArguments(bin(), "xdg-open");
    fs::remove(bin() + "/xdg-open.log");
    if (lines.size() != 1) return "(" + std::to_string(lines.size()) + " arguments)";
    EXPECT_TRUE(lines[0].starts_with(home_ / "XDG_RUNTIME_DIR/quillbright/")) << lines[0];
    return qb::test::openedUrl(lines[0]);
  }

  // One request to the service on its port, as the compare page makes it.
  static qb::test::RawReply fetch(int port, const std::string& target, const std::string& token) {
    qb::test::RawConnection connection(port);
    EXPECT_TRUE(connection.connected());
    connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-QB-Token: " + token + "\r\n\r\n");
    auto reply = connection.readReply();
    EXPECT_TRUE(reply) << target;
    return reply.value_or(qb::test::RawReply{});
  }

  qb::test::TempDir home_;
  qb::test::ScopedEnvironment env_;
  const settings::Store store_;
};

TEST_F(CompareProgram, SelectThenCompareOpensThePageOfTheSession) {
  const fs::path docs = home_.folder("docs 文件");
  struct Case {
    std::string left, right;  // relative to docs, as typed
    std::string page, kind;
    bool folders;
  };
  const auto cases = std::to_array<Case>({
      {"-left 'q' \"dq\" ü.txt", "./right  file.txt", "/code.html?lang=en", "files", false},
      {"left dir/", "sub/../-right dir", "/code.html?mode=folders&lang=en", "folders", true},
  });
  const qb::test::ScopedWorkingDirectory inside(docs);
  const std::string cwd = fs::current_path().string();
  for (const Case& c : cases) {
    const std::string left = platform::posix_path::join(cwd, c.left);
    const std::string right = platform::posix_path::join(cwd, c.right);
    if (c.folders) {
      fs::create_directories(left);
      fs::create_directories(right);
      std::ofstream(left + "/inside.txt") << "x";
    } else {
      std::ofstream(left) << "left content";
      std::ofstream(right) << "right content";
    }

    run({"select", c.left});
    auto stored = store_.LoadLeft();
    ASSERT_TRUE(stored && *stored) << "case: " << c.left;
    EXPECT_EQ((*stored)->Path, left);
    EXPECT_EQ((*stored)->IsDir, c.folders);
    auto verb = qb::test::shownVerb(store_, c.folders ? "Directory" : "*", compareKey);
    ASSERT_TRUE(verb) << "case: " << c.left;
    EXPECT_EQ(verb->command, qb::test::verbCommand(fs::canonical(QB_EXE).string(), "compare"));

    run({"compare", c.right});
    EXPECT_EQ(box(), std::vector<std::string>{}) << "case: " << c.left;
    auto config = store_.ServerConfig();
    ASSERT_TRUE(config);
    const std::string url = openedURL();
    // The URL's shape: the page on the service's port, then the token of 64 hex digits.
    const std::string start = "http://127.0.0.1:" + std::to_string(config->port) + c.page + "#qb=";
    ASSERT_TRUE(url.starts_with(start)) << url;
    const std::string token = url.substr(start.size());
    EXPECT_EQ(token.size(), 64u) << url;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << url;
    // Every process compare started (the service, the browser, the page's remover) is still
    // running or recorded its arguments: none shows the token to other users.
    EXPECT_EQ(qb::test::commandLinesHolding(token), std::vector<std::string>{});

    // The page's first call: the session it was opened for, naming both items.
    auto described = fetch(config->port, "/__qb/session", token);
    ASSERT_EQ(described.status, 200) << described.body;
    auto session = boost::json::parse(described.body).as_object();
    EXPECT_EQ(session["kind"], c.kind.c_str());
    EXPECT_EQ(session["left"].at("name"), platform::posix_path::baseName(left).c_str());
    EXPECT_EQ(session["right"].at("name"), platform::posix_path::baseName(right).c_str());
    if (!c.folders) {
      EXPECT_EQ(fetch(config->port, "/__qb/file?side=left&path=", token).body, "left content");
      EXPECT_EQ(fetch(config->port, "/__qb/file?side=right&path=", token).body, "right content");
    }

    // The left side is used up and the compare verbs are gone.
    stored = store_.LoadLeft();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
    EXPECT_FALSE(qb::test::shownVerb(store_, "*", compareKey));
    EXPECT_FALSE(qb::test::shownVerb(store_, "Directory", compareKey));
    EXPECT_TRUE(qb::test::shownVerb(store_, "*", selectKey));
  }
}

TEST_F(CompareProgram, EachCheckShowsItsBox) {
  const std::string file = home_.file("a.txt");
  const std::string folder = home_.folder("folder");
  const std::string gone = home_ / "gone.txt";
  const std::string missing = home_ / "missing.txt";
  // A browser that cannot be started: its interpreter does not exist.
  const std::string noBrowser = home_.folder("no browser");
  qb::test::writeRecordingStandIn(noBrowser, "zenity");
  std::ofstream(noBrowser + "/xdg-open") << "#!/nonexistent/interpreter\n";
  fs::permissions(noBrowser + "/xdg-open", fs::perms::owner_all);

  const cmd::Texts& t = cmd::englishTexts;
  struct Case {
    std::string name, left, right, dialog, text;
    bool leftKept;
  };
  const auto cases = std::to_array<Case>({
      {"no left side", "", file, "--info", std::string(t.noLeft), false},
      {"left gone", gone, file, "--warning", cmd::formatText(t.leftGone, {gone}), false},
      {"right missing", file, missing, "--warning", cmd::formatText(t.notFound, {missing}), true},
      {"same item", file, home_ / "folder/../a.txt", "--info", std::string(t.sameItem), true},
      {"file and folder", file, folder, "--info", std::string(t.kindMismatch), true},
      {"browser fails", file, home_.file("b.txt"), "--error",
       cmd::formatText(t.compareFailed, {"start xdg-open: No such file or directory"}), false},
  });
  for (const Case& c : cases) {
    ASSERT_TRUE(store_.SaveLeft(std::nullopt));
    if (!c.left.empty()) {
      if (c.left == gone) std::ofstream(gone) << "soon gone";
      run({"select", c.left});
      ASSERT_EQ(box(), std::vector<std::string>{}) << "case: " << c.name;
      if (c.left == gone) fs::remove(gone);
    }
    std::optional<qb::test::ScopedEnvironment> browserless;
    if (c.dialog == "--error") {
      browserless.emplace();
      browserless->set("PATH", noBrowser + ":" + getenv("PATH"));
    }

    run({"compare", c.right});

    std::vector<std::string> expected{c.dialog, "--title=" + std::string(t.title)};
    std::string text = "--text=" + c.text + "\n";
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      expected.push_back(text.substr(0, end));
    }
    expected.push_back("--no-markup");
    const auto shown =
        c.dialog == "--error" ? qb::test::recordedArguments(noBrowser, "zenity") : box();
    EXPECT_EQ(shown, expected) << "case: " << c.name;
    auto stored = store_.LoadLeft();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->has_value(), c.leftKept) << "case: " << c.name;
    forgetBox();
  }
}

}  // namespace
}  // namespace qb::explorer

namespace qb::explorer {
namespace {

// A name whose bytes are not UTF-8 (Latin-1 "ÿþ"), as an older program or a copied archive
// leaves it.
const std::string latin1Name = "\xff\xfe-latin1.txt";
constexpr std::string_view latin1Raw = "%FF%FE-latin1.txt";
constexpr std::string_view latin1Shown = "\uFFFD\uFFFD-latin1.txt";

// A PUT of `body` to the service, as the compare page writes a file.
qb::test::RawReply put(int port, const std::string& target, const std::string& token,
                       const std::string& body) {
  qb::test::RawConnection connection(port);
  EXPECT_TRUE(connection.connected());
  connection.send("PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nX-QB-Token: " + token + "\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  auto reply = connection.readReply();
  EXPECT_TRUE(reply) << target;
  return reply.value_or(qb::test::RawReply{});
}

TEST_F(CompareProgram, NamesThatAreNotUtf8AreComparedListedReadAndWritten) {
  const fs::path docs = home_.folder("docs");
  const fs::path folder = docs / ("dir-" + latin1Name);
  fs::create_directories(folder);
  fs::create_directories(docs / "right");
  const fs::path file = docs / latin1Name;
  std::ofstream(file) << "latin1 content";
  std::ofstream(folder / latin1Name) << "inside";
  std::ofstream(docs / "b.txt") << "b content";

  for (const bool folders : {false, true}) {
    run({"select", (folders ? folder : file).string()});
    run({"compare", (docs / (folders ? "right" : "b.txt")).string()});
    EXPECT_EQ(box(), std::vector<std::string>{}) << "folders: " << folders;
    auto config = store_.ServerConfig();
    ASSERT_TRUE(config);
    const std::string url = openedURL();
    const std::size_t mark = url.find("#qb=");
    ASSERT_NE(mark, std::string::npos) << url;
    const std::string token = url.substr(mark + 4);

    auto described = fetch(config->port, "/__qb/session", token);
    ASSERT_EQ(described.status, 200) << described.body;
    auto left = boost::json::parse(described.body).at("left").as_object();
    const std::string prefix = folders ? "dir-" : "";
    EXPECT_EQ(left["name"].as_string(), prefix + std::string(latin1Shown));
    EXPECT_EQ(left["rawName"].as_string(), (folders ? "dir-" : "") + std::string(latin1Raw));

    const std::string path = folders ? std::string(latin1Raw) : "";
    if (folders) {
      auto listed = fetch(config->port, "/__qb/list?side=left&path=", token);
      ASSERT_EQ(listed.status, 200) << listed.body;
      auto entry = boost::json::parse(listed.body).as_array().at(0).as_object();
      EXPECT_EQ(entry["name"].as_string(), latin1Shown);
      EXPECT_EQ(entry["rawName"].as_string(), latin1Raw);
    }
    const fs::path onDisk = folders ? folder / latin1Name : file;
    EXPECT_EQ(fetch(config->port, "/__qb/file?side=left&path=" + path, token).body,
              folders ? "inside" : "latin1 content");
    auto written = put(config->port, "/__qb/file?side=left&path=" + path, token, "new bytes");
    EXPECT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(qb::test::contentOf(onDisk), "new bytes");
  }
}

}  // namespace
}  // namespace qb::explorer
