// The control client against the real service running in the test process, and against a
// scriptable endpoint for the answers the service never gives.

#include "explorer/control_client.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "platform/registry.h"
#include "settings/random.h"
#include "support/endpoint.h"
#include "support/registry_values.h"
#include "support/scratch_hive.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::explorer {
namespace {

using platform::RegType;
using platform::RegValue;

// The hello answer the helper gives, used wherever an endpoint must pass as it.
constexpr std::string_view helperHello = R"({"app":"quillbright-helper","version":"0.1.0"})";

// Settings of the test's own, naming the service a test talks to.
class OwnSettings {
 public:
  // Each instance works under its own randomly named key, and the destructor deletes that tree.
  // hive_ is declared before root_, so it is built first and is still there when the destructor
  // body runs.
  OwnSettings() { store.State = root_ + "\\State"; }
  ~OwnSettings() { (void)settings::deleteTree(root_); }

  // Writes the port as a DWORD and the secret as a string under State, which is where stopServer
  // is given its settings in these tests.
  void point(int port, std::string_view secret) {
    test::putValue(store.State, "Port", RegValue{RegType::dword, "", std::uint64_t(port)});
    test::putValue(store.State, "Secret", RegValue{RegType::sz, std::string(secret), 0});
  }

  settings::Store store;

 private:
  test::ScratchHive hive_;
  const std::string root_ = "Software\\QuillbrightTest\\" + settings::randomHex(8);
};

// What stopServer paused for, in order.
struct Pauses {
  std::vector<long long> ms;
  // The returned function captures this, so the Pauses object must outlive every call to it.
  Pause pause() {
    return [this](std::chrono::milliseconds pause) { ms.push_back(pause.count()); };
  }
};

// Expected pauses: 100 ms after each answered probe and a final 300 ms; pausesOf(3) is {100, 100,
// 100, 300}.
std::vector<long long> pausesOf(int probesAnswered) {
  std::vector<long long> expected(static_cast<std::size_t>(probesAnswered), 100);
  expected.push_back(300);
  return expected;
}

class ControlClientService : public test::ServiceTest {
 protected:
  void SetUp() override { start(); }
  ControlClient client() const { return {config.Port, std::string(secret)}; }

  test::TempDir dir_;
};

// The secret alone decides: the same port with an empty secret or one wrong byte gives
// notTheHelper.
TEST_F(ControlClientService, HelloFindsTheServiceOnlyWithItsSecret) {
  EXPECT_TRUE(client().hello());
  std::string oneByteChanged(secret);
  oneByteChanged[0] = 'X';
  for (const std::string& wrong : {std::string(), oneByteChanged}) {
    auto hello = ControlClient{config.Port, wrong}.hello();
    ASSERT_FALSE(hello) << "case: " << wrong;
    EXPECT_EQ(hello.error().message, notTheHelper) << "case: " << wrong;
  }
}

// With nothing listening, the error is the connection error itself and names the hello path, not
// the not-the-helper text.
TEST(ControlClient, NothingListeningGivesTheConnectionErrorItself) {
  auto hello = ControlClient{test::closedPort(), "secret"}.hello();
  ASSERT_FALSE(hello);
  EXPECT_NE(hello.error().message, notTheHelper);
  EXPECT_NE(hello.error().message.find("/__qb/control/hello"), std::string::npos)
      << hello.error().message;
}

TEST_F(ControlClientService, SessionsCarryPathsUnchanged) {
  struct Case {
    std::string left, right, kind, tool;
  };
  // Each session gets a 64-character token, and kind and tool follow from the pair of paths as the
  // rows give them. The rows after the #ifndef use names that Windows cannot create.
  const auto cases = std::to_array<Case>({
      {dir_.file("-left 'single' ü 比较.csv"), dir_.file("right  two  spaces É.XLSX"), "files",
       "table"},
      {dir_.file("a.json"), dir_.file("-b.txt"), "files", "code"},
      {dir_.folder("-dir one"), dir_.folder("dir 二"), "folders", "code"},
#ifndef _WIN32
      {dir_.file("a \"double\" \\ quote"), dir_.file("new\nline"), "files", "code"},
      // Bytes that are not UTF-8 reach the service exactly.
      {dir_.file("\xff\xfe-latin1.csv"), dir_.file("caf\xe9.csv"), "files", "table"},
      {dir_.folder("\xff\xfe-dir"), dir_.folder("dir 二"), "folders", "code"},
#endif
  });
  for (const Case& c : cases) {
    auto session = client().session(c.left, c.right);
    ASSERT_TRUE(session) << "case: " << c.left << ": " << session.error().message;
    EXPECT_EQ(session->Token.size(), 64u) << "case: " << c.left;
    EXPECT_EQ(session->Kind, c.kind) << "case: " << c.left;
    EXPECT_EQ(session->Tool, c.tool) << "case: " << c.left;
    auto stored = server->sessions().find(session->Token);
    ASSERT_TRUE(stored) << "case: " << c.left;
    EXPECT_EQ(stored->Left, platform::native_path::clean(c.left)) << "case: " << c.left;
    EXPECT_EQ(stored->Right, platform::native_path::clean(c.right)) << "case: " << c.left;
  }
}

TEST_F(ControlClientService, RefusedSessionsGiveTheServicesMessage) {
  const std::string file = dir_.file("a.txt");
  const std::string folder = dir_.folder("b");
  const std::string missing = dir_ / "missing.txt";
  struct Case {
    std::string secret, left, right, error;
  };
  // A kind mismatch and a missing path return the service's own text, which for a missing path is
  // the stat error; a wrong secret gives "forbidden".
  const auto cases = std::to_array<Case>({
      {std::string(secret), file, folder,
       "a file can only be compared with a file, and a folder with a folder"},
      {std::string(secret), missing, missing, platform::statPath(missing).error().message},
      {"wrong", file, file, "forbidden"},
  });
  for (const Case& c : cases) {
    auto session = ControlClient{config.Port, c.secret}.session(c.left, c.right);
    ASSERT_FALSE(session) << "case: " << c.error;
    EXPECT_EQ(session.error().message, c.error);
  }
}

// An endpoint that gives one fixed answer to every request and keeps the last request.
class Answering {
 public:
  // The handler runs for each request, so every field it writes is set under mu_. It records only
  // whether a Content-Type header came, reads at most 1 MiB of body and stores "(unreadable)" if
  // that read fails.
  Answering()
      : endpoint_([this](service::Request& r, service::ResponseWriter& w) {
          std::lock_guard lock(mu_);
          method_ = r.method;
          path_ = r.path;
          hasSecret_ = r.headers.has("X-QB-Secret");
          secret_ = r.headers.get("X-QB-Secret");
          contentType_ = r.headers.has("Content-Type");
          body_ = service::readBody(*r.body, 1 << 20).value_or("(unreadable)");
          w.headers().set("Content-Type", contentTypeOut_);
          w.writeHeader(status_);
          w.write(answer_);
        }) {}

  void answer(int status, std::string body, std::string contentType = "application/json") {
    std::lock_guard lock(mu_);
    status_ = status;
    answer_ = std::move(body);
    contentTypeOut_ = std::move(contentType);
  }
  ControlClient client(std::string secret = "s3cret") const {
    return {endpoint_.port(), std::move(secret)};
  }

  std::string method_, path_, secret_, body_;
  bool hasSecret_ = false, contentType_ = false;

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string answer_, contentTypeOut_;
  // endpoint_ is declared last, so it is built after, and destroyed before, the fields its handler
  // uses.
  test::Endpoint endpoint_;
};

TEST(ControlClient, HelloTakesOnlyThisProgramsAnswer) {
  struct Case {
    int status;
    std::string body, contentType;
    bool accepted;
  };
  // The key "app" matches in any letter case and text after the object is ignored, as is the
  // content type; the value must match exactly and be a string. Any status but 200 is refused,
  // even with the right body.
  const auto cases = std::to_array<Case>({
      {200, std::string(helperHello), "application/json", true},
      {200, R"({"APP":"quillbright-helper"})", "application/json", true},
      {200, R"({"App":"quillbright-helper"} trailing)", "text/plain", true},
      {200, R"({"app":"other-app","version":"0.1.0"})", "application/json", false},
      {200, R"({"app":"Quillbright-Helper"})", "application/json", false},
      {200, R"({"app":1})", "application/json", false},
      {200, R"(["quillbright-helper"])", "application/json", false},
      {200, "<!doctype html><html><body>It works!</body></html>", "text/html", false},
      {200, "", "text/plain", false},
      {403, "forbidden\n", "text/plain", false},
      {500, std::string(helperHello), "application/json", false},
  });
  Answering endpoint;
  for (const Case& c : cases) {
    endpoint.answer(c.status, c.body, c.contentType);
    auto hello = endpoint.client().hello();
    EXPECT_EQ(bool(hello), c.accepted) << "case: " << c.status << " " << c.body;
    if (!hello) {
      // Every refusal, whatever its cause, gives the same notTheHelper text.
      EXPECT_EQ(hello.error().message, notTheHelper) << "case: " << c.body;
    }
    EXPECT_EQ(endpoint.method_, "GET");
    EXPECT_EQ(endpoint.path_, "/__qb/control/hello");
    EXPECT_EQ(endpoint.secret_, "s3cret");
  }
}

TEST(ControlClient, RequestsCarryTheSecretAndACompactJSONBody) {
  Answering endpoint;
  endpoint.answer(200, R"({"kind":"files","token":"t","tool":"code"})");
  ASSERT_TRUE(endpoint.client().session("C:\\a \"b\"", "ü\n"));
  EXPECT_EQ(endpoint.method_, "POST");
  EXPECT_EQ(endpoint.path_, "/__qb/control/session");
  EXPECT_EQ(endpoint.secret_, "s3cret");
  // The body is compact JSON with its escapes, and no Content-Type header is sent.
  EXPECT_EQ(endpoint.body_, R"({"left":"C:\\a \"b\"","right":"ü\n"})");
  EXPECT_FALSE(endpoint.contentType_);

  // A path that is not UTF-8 goes shown and exactly; the other side stays as it was.
  ASSERT_TRUE(endpoint.client().session("/a/\xff\xfe-x.txt", "/b/ü.txt"));
  // The bytes that are not UTF-8 turn into U+FFFD in "left", and "leftRaw" carries every byte
  // percent-encoded, "/" included; "right" is valid UTF-8, so no raw field is added for it.
  EXPECT_EQ(endpoint.body_, "{\"left\":\"/a/\uFFFD\uFFFD-x.txt\",\"right\":\"/b/ü.txt\","
                            "\"leftRaw\":\"%2Fa%2F%FF%FE-x.txt\"}");

  // The secret goes along even when it is empty.
  endpoint.answer(200, std::string(helperHello));
  // An empty secret still sends the header, and hello sends no body.
  ASSERT_TRUE(endpoint.client("").hello());
  EXPECT_TRUE(endpoint.hasSecret_);
  EXPECT_EQ(endpoint.secret_, "");
  EXPECT_EQ(endpoint.body_, "");
}

TEST(ControlClient, SessionAnswersAreDecodedOrRefused) {
  const std::string longRefusal = "  " + std::string(2000, 'a');
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string tokenOrError;  // the token when ok, else the error's text ("" for any)
  };
  // Keys match in any letter case and unknown ones are ignored. An empty or cut-off body gives the
  // decoder's EOF text, and wrong types or an array fail with no fixed text. A refusal's body is
  // trimmed of white space, Unicode spaces included.
  const auto cases = std::to_array<Case>({
      {200, R"({"kind":"files","token":"abc","tool":"data"})", true, "abc"},
      {200, R"({"Kind":"files","TOKEN":"def","tool":"code","extra":1})", true, "def"},
      {200, "", false, "EOF"},
      {200, R"({"kind":"files","token":)", false, "unexpected EOF"},
      {200, R"({"token":7})", false, ""},
      {200, "[]", false, ""},
      {400, "forbidden\n", false, "forbidden"},
      {400, "\r\n\t the reason\u00A0\u3000\n", false, "the reason"},
      {500, "", false, ""},
      // Only the first 1,024 bytes are read: white space at their start goes, and so does white
      // space that runs past their end.
      {400, longRefusal, false, std::string(1022, 'a')},
      {400, "why" + std::string(2000, ' ') + "not this", false, "why"},
  });
  Answering endpoint;
  for (const Case& c : cases) {
    endpoint.answer(c.status, c.body);
    auto session = endpoint.client().session("a", "b");
    ASSERT_EQ(bool(session), c.ok) << "case: " << c.status << " " << c.body;
    if (session) {
      EXPECT_EQ(session->Token, c.tokenOrError) << "case: " << c.body;
    } else if (c.status != 200 || !c.tokenOrError.empty()) {
      EXPECT_EQ(session.error().message, c.tokenOrError) << "case: " << c.status << " " << c.body;
    }
  }
}

TEST(ControlClient, ARequestEndsAfterFiveSeconds) {
  test::Signal release;
  // The handler blocks until release is raised, so the client must give up on its own with a
  // time-out.
  test::Endpoint endpoint([&](service::Request&, service::ResponseWriter& w) {
    release.wait();
    w.write(helperHello);
  });
  auto hello = ControlClient{endpoint.port(), "s"}.hello();
  // Release is raised only after the call returns, so the handler can finish and the endpoint can
  // close.
  release.raise();
  ASSERT_FALSE(hello);
  EXPECT_NE(hello.error().message.find("timed out"), std::string::npos) << hello.error().message;
}

// Answers hello as the service does until quit comes, and then `answersAfterQuit` more hellos;
// later ones are refused.
class StoppingService {
 public:
  explicit StoppingService(int answersAfterQuit)
      : answersLeft_(answersAfterQuit),
        endpoint_([this](service::Request& r, service::ResponseWriter& w) {
          std::lock_guard lock(mu_);
          if (r.path == "/__qb/control/quit" && r.method == "POST") {
            ++quits;
            quitCame_ = true;
            return w.writeHeader(204);
          }
          ++hellos;
          // The count is tested before it goes down, so with 0 the first hello after quit is
          // refused with 503, and with 3 three more are answered.
          if (quitCame_ && answersLeft_-- <= 0) return w.writeHeader(503);
          w.write(helperHello);
        }) {}

  int port() const { return endpoint_.port(); }

  int hellos = 0;
  int quits = 0;

 private:
  std::mutex mu_;
  bool quitCame_ = false;
  int answersLeft_;
  test::Endpoint endpoint_;
};

TEST(StopServer, ProbesUntilTheServiceHasGoneOrThirtyTimes) {
  struct Case {
    int answersAfterQuit;
    int probesAnswered;
  };
  // Past 30 answered probes, stopServer stops probing, so 1000 behaves like 30. With 3: the first
  // hello, three answered probes each followed by 100 ms, a fourth probe refused, then 300 ms,
  // which makes five hellos in all.
  const auto cases = std::to_array<Case>({{0, 0}, {3, 3}, {29, 29}, {30, 30}, {1000, 30}});
  for (const Case& c : cases) {
    OwnSettings settings;
    StoppingService service(c.answersAfterQuit);
    settings.point(service.port(), std::string(64, 'f'));
    Pauses pauses;
    stopServer(settings.store, pauses.pause());
    EXPECT_EQ(service.quits, 1) << "case: " << c.answersAfterQuit;
    // The first hello, then a probe for each pause and one more unless all 30 were answered.
    const int probes = c.probesAnswered + (c.probesAnswered < 30 ? 1 : 0);
    EXPECT_EQ(service.hellos, 1 + probes) << "case: " << c.answersAfterQuit;
    EXPECT_EQ(pauses.ms, pausesOf(c.probesAnswered)) << "case: " << c.answersAfterQuit;
  }
}

TEST(StopServer, WithoutAServiceReturnsAfterOneHelloWithoutPausing) {
  OwnSettings settings;
  settings.point(test::closedPort(), std::string(64, 'f'));
  Pauses pauses;
  stopServer(settings.store, pauses.pause());
  // With no answer to the first hello there is nothing to stop, so there is no pause.
  EXPECT_TRUE(pauses.ms.empty());

  // Something else on the port is no service of this program: it is not asked to quit.
  std::mutex mu;
  int requests = 0;
  test::Endpoint stranger([&](service::Request&, service::ResponseWriter& w) {
    std::lock_guard lock(mu);
    ++requests;
    w.write("<html>");
  });
  settings.point(stranger.port(), std::string(64, 'f'));
  stopServer(settings.store, pauses.pause());
  EXPECT_TRUE(pauses.ms.empty());
  std::lock_guard lock(mu);
  // The stranger gets only the hello; its answer is not the helper's, so no quit is sent.
  EXPECT_EQ(requests, 1);
}

TEST_F(ControlClientService, StopServerEndsTheRealService) {
  OwnSettings settings;
  settings.point(config.Port, secret);
  Pauses pauses;
  stopServer(settings.store, pauses.pause());
  // stopServer must end the real service within the test's patience, with its last pause being the
  // 300 ms one.
  EXPECT_TRUE(servingEnds(test::patience));
  ASSERT_FALSE(pauses.ms.empty());
  EXPECT_EQ(pauses.ms.back(), 300);
  // Fewer than 31 pauses means the service stopped answering before the 30-probe limit.
  EXPECT_LT(pauses.ms.size(), 31u) << "the service still answered after 30 probes";
  EXPECT_FALSE(client().hello());
}

}  // namespace
}  // namespace qb::explorer
