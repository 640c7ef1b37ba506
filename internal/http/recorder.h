#pragma once

#include <string>

#include "internal/http/response.h"

namespace tormel::http {

// A response kept in memory, for tests and in-process calls.
class Recorder : public ResponseWriter {
 public:
  Headers& header() override { return pending_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override;
  bool CanFlush() const override { return true; }
  int status() const override { return status_; }

  // What was sent: the header as it stood when the status went out.
  const Headers& sent_header() const { return sent_; }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }

 private:
  Headers pending_;
  Headers sent_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
};

}  // namespace tormel::http
