#include "internal/http/recorder.h"

namespace tormel::http {

void Recorder::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_ = pending_;
}

Status Recorder::Write(std::string_view data) {
  WriteHeader(200);
  body_ += data;
  return {};
}

Status Recorder::Flush() {
  WriteHeader(200);
  ++flushes_;
  return {};
}

}  // namespace tormel::http
