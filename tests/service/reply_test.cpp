#include "service/reply.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <map>
#include <string>

#include "support/recording_writer.h"

namespace qb::service {
namespace {

using test::RecordingWriter;

TEST(WriteJSON, MapKeysComeOutSortedWithLineFeed) {
  const std::map<std::string, std::string> reply{
      {"tool", "code"}, {"kind", "files"}, {"token", "t1"}};
  boost::json::object object;
  for (const auto& [key, value] : reply) object[key] = value;
  RecordingWriter w;
  writeJSON(w, object);
  EXPECT_EQ(w.body(), "{\"kind\":\"files\",\"token\":\"t1\",\"tool\":\"code\"}\n");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.header().get("Cache-Control"), "no-store");
}

TEST(WriteError, ReplacesLengthAndKeepsOtherHeaders) {
  RecordingWriter w;
  w.headers().set("Content-Length", "99");
  w.headers().set("Content-Type", "application/json; charset=utf-8");
  w.headers().set("X-QB-Mtime", "17");
  writeError(w, "forbidden", 403);
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "forbidden\n");
  EXPECT_FALSE(w.header().has("content-length"));
  EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.header().get("x-qb-mtime"), "17");
}

}  // namespace
}  // namespace qb::service
