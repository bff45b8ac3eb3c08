/*
 * Checks writeJSON and writeError through RecordingWriter, which keeps headers, the first status
 * and the body the way a server would receive them. writeJSON is expected to give the map's keys
 * in order, a closing line feed, status 200, a JSON content type and no-store. writeError must
 * drop a stale Content-Length and reset the content type while keeping other headers.
 */
#include "service/reply.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <map>
#include <string>

namespace qb::service {
namespace {

// Keeps what a handler writes, as the server would receive it.
class RecordingWriter : public ResponseWriter {
 public:
  Headers& headers() override { return headers_; }
  void writeHeader(int status) override {
    // Only the first status is kept; later calls are ignored, including the implied 200 from
    // write.
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    // A write before any status sets 200, so a handler that only writes still has a status.
    writeHeader(200);
    body_ += data;
    return true;
  }

  Headers headers_;
  int status_ = 0;
  std::string body_;
};

TEST(WriteJSON, MapKeysComeOutSortedWithLineFeed) {
  const std::map<std::string, std::string> reply{
      {"tool", "code"}, {"kind", "files"}, {"token", "t1"}};
  boost::json::object object;
  for (const auto& [key, value] : reply) object[key] = value;
  RecordingWriter w;
  writeJSON(w, object);
  EXPECT_EQ(w.body_, "{\"kind\":\"files\",\"token\":\"t1\",\"tool\":\"code\"}\n");
  EXPECT_EQ(w.status_, 200);
  EXPECT_EQ(w.headers_.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.headers_.get("Cache-Control"), "no-store");
}

TEST(WriteError, ReplacesLengthAndKeepsOtherHeaders) {
  RecordingWriter w;
  w.headers().set("Content-Length", "99");
  w.headers().set("Content-Type", "application/json; charset=utf-8");
  w.headers().set("X-QB-Mtime", "17");
  writeError(w, "forbidden", 403);
  EXPECT_EQ(w.status_, 403);
  EXPECT_EQ(w.body_, "forbidden\n");
  // Header lookup ignores letter case: the lowercase name finds no Content-Length, and
  // "x-qb-mtime" finds the header set as "X-QB-Mtime".
  EXPECT_FALSE(w.headers_.has("content-length"));
  EXPECT_EQ(w.headers_.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers_.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.headers_.get("x-qb-mtime"), "17");
}

}  // namespace
}  // namespace qb::service
