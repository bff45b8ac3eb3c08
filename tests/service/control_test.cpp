// The control protocol over real loopback connections.

#include <gtest/gtest.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>

#include "settings/version.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

// The service runs, but no session is open. Tests open theirs through the control requests.
class Control : public test::ServiceTest {
 protected:
  void SetUp() override { start(); }

  // Serializing through boost::json escapes any quote or backslash in the paths.
  static std::string sessionBody(const std::string& left, const std::string& right) {
    return boost::json::serialize(boost::json::object{{"left", left}, {"right", right}});
  }

  test::TempDir dir;
};

TEST_F(Control, HelloNamesTheProgram) {
  auto reply = control("GET", "/__qb/control/hello");
  EXPECT_EQ(reply.status, 200);
  // The body is one JSON object followed by a line feed, with the program's name and version.
  EXPECT_EQ(reply.body, R"({"app":"quillbright-helper","version":")" + std::string(qb::version) +
                            "\"}"
                            "\n");
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
}

TEST_F(Control, WrongSecretIsForbidden) {
  // Changing byte 10 needs a secret longer than ten characters.
  std::string oneByteChanged(secret);
  oneByteChanged[10] = 'X';
  // The cases are no header (the empty string is not sent), a short secret, one byte changed and
  // one byte too many. All of them give the same 403.
  for (const std::string& presented :
       std::vector<std::string>{"", "short", oneByteChanged, std::string(secret) + "0"}) {
    std::map<std::string, std::string> headers;
    if (!presented.empty()) headers["X-QB-Secret"] = presented;
    auto reply = send("GET", "/__qb/control/hello", headers);
    EXPECT_EQ(reply.status, 403) << "case: " << presented;
    EXPECT_EQ(reply.body, "forbidden\n") << "case: " << presented;
  }
  // A quit with the wrong secret changes nothing.
  EXPECT_EQ(send("POST", "/__qb/control/quit", {{"X-QB-Secret", oneByteChanged}}).status, 403);
  // The service still answers after a refused quit.
  EXPECT_EQ(control("GET", "/__qb/control/hello").status, 200);
}

TEST_F(Control, OnlyTheThreeRequestsExist) {
  struct Case {
    std::string method, path;
  };
  // Only GET hello, POST session and POST quit exist. The method is matched with its case, and a
  // trailing slash finds nothing.
  const auto cases = std::to_array<Case>({
      {"POST", "/__qb/control/hello"},
      {"GET", "/__qb/control/session"},
      {"GET", "/__qb/control/quit"},
      {"GET", "/__qb/control/"},
      {"get", "/__qb/control/hello"},
      {"GET", "/__qb/control/hello/"},
  });
  for (const auto& c : cases) {
    auto reply = control(c.method, c.path);
    EXPECT_EQ(reply.status, 404) << "case: " << c.method << " " << c.path;
    EXPECT_EQ(reply.body, "404 page not found\n") << "case: " << c.method << " " << c.path;
  }
}

TEST_F(Control, SessionAnswersKindTokenAndTool) {
  // An .xlsx against a .csv gives the "table" tool.
  auto reply =
      control("POST", "/__qb/control/session", sessionBody(dir.file("a.xlsx"), dir.file("b.csv")));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto answer = boost::json::parse(reply.body).as_object();
  ASSERT_EQ(answer.size(), 3u);
  // Checking the prefix of the raw body also checks that "kind" comes first and "token" second.
  EXPECT_EQ(reply.body.find("{\"kind\":\"files\",\"token\":\""), 0u) << reply.body;
  EXPECT_EQ(answer["tool"], "table");
  const std::string token(answer["token"].as_string());
  // The token is 64 lowercase hex digits.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(server->sessions().find(token));

  // The page can now name the session to the file-access API.
  auto description = send("GET", "/__qb/session", {{"X-QB-Token", token}});
  // Only the 401 is ruled out, since this test checks that the token is accepted and nothing more.
  EXPECT_NE(description.status, 401);
}

TEST_F(Control, EverySessionGetsItsOwnToken) {
  // Two folders give the kind "folders" and the tool "code". The same body sent twice gives two
  // tokens, both live.
  const std::string body = sessionBody(dir.folder("x"), dir.folder("y"));
  auto first = boost::json::parse(control("POST", "/__qb/control/session", body).body);
  auto second = boost::json::parse(control("POST", "/__qb/control/session", body).body);
  EXPECT_EQ(first.at("kind"), "folders");
  EXPECT_EQ(first.at("tool"), "code");
  const std::string a(first.at("token").as_string()), b(second.at("token").as_string());
  EXPECT_NE(a, b);
  EXPECT_TRUE(server->sessions().find(a));
  EXPECT_TRUE(server->sessions().find(b));
}

TEST_F(Control, SessionBodiesAndPathsAreChecked) {
  const std::string a = dir.file("a.txt"), d = dir.folder("d");
  const std::string complete = sessionBody(a, a);
  // A complete object followed by 70000 spaces is accepted. Reading ends once the object is whole.
  const std::string paddedPastLimit = complete + std::string(70000, ' ');
  // A string 70000 characters long with no end is cut off, and the error is "unexpected EOF".
  const std::string cutAtLimit = R"({"left":")" + std::string(70000, 'x') + "\"}";
  struct Case {
    std::string name, body;
    int status;
    std::string message;  // "" when only the status is checked
  };
  const auto cases = std::to_array<Case>({
      {"empty body", "", 400, "EOF\n"},
      {"cut-off object", R"({"left":"a")", 400, "unexpected EOF\n"},
      {"cut off at the read limit", cutAtLimit, 400, "unexpected EOF\n"},
      {"not JSON", "left=a", 400, ""},
      {"file against folder", sessionBody(a, d), 400,
       "a file can only be compared with a file, and a folder with a folder\n"},
      {"missing left", sessionBody(dir / "gone", a), 400, ""},
      {"missing keys", "{}", 400, ""},
      {"complete within the read limit", paddedPastLimit, 200, ""},
      {"same item on both sides", complete, 200, ""},
  });
  for (const auto& c : cases) {
    auto reply = control("POST", "/__qb/control/session", c.body);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.name << ": " << reply.body;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.body, c.message) << "case: " << c.name;
    }
  }
  auto missing = control("POST", "/__qb/control/session", sessionBody(dir / "gone", dir / "d"));
  // The error names the missing path.
  EXPECT_NE(missing.body.find(dir / "gone"), std::string::npos) << missing.body;
}

TEST_F(Control, QuitAnswersThenEndsTheService) {
  auto reply = control("POST", "/__qb/control/quit");
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  // After answering 204 with no body, the service stops within ten seconds, and its port then
  // takes no connections.
  EXPECT_TRUE(servingEnds(std::chrono::seconds(10)));
  EXPECT_FALSE(test::RawConnection(config.Port).connected());
}

}  // namespace
}  // namespace qb::service
