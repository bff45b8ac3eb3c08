#pragma once

// A ResponseWriter that keeps what a handler wrote, as the server would receive it, for tests
// that call a handler without a connection.

#include <string>
#include <string_view>

#include "service/http/http.h"

namespace qb::test {

class RecordingWriter : public service::ResponseWriter {
 public:
  service::Headers& headers() override { return headers_; }
  // Only the first status counts, as on a connection.
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    writeHeader(200);
    body_.append(data);
    return true;
  }

  // 0 until the handler wrote a status or a byte.
  int status() const { return status_; }
  const service::Headers& header() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  service::Headers headers_;
  int status_ = 0;
  std::string body_;
};

}  // namespace qb::test
