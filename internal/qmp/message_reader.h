#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/json_stream.h"

namespace tormel::qmp {

// Cuts a socket's byte stream into JSON values, however they are spread over lines and reads.
class MessageReader {
 public:
  // `fd` is non-blocking and outlives the reader.
  explicit MessageReader(int fd) : fd_(fd) {}

  // The text of the next value, which may yet be malformed; ErrMonitorClosed once the peer is gone.
  Result<std::string> Next(const Context& ctx);

 private:
  int fd_;
  std::string buffered_;
  json::ValueScanner scanner_;
};

}  // namespace tormel::qmp
