#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "internal/vnet/switch.h"
#include "pkg/base/fd.h"

namespace tormel::vnet {

// A pcap file of Ethernet frames that only ever holds whole records. Safe to use from any thread.
class Capture {
 public:
  // Appends one record. When that fails the capture closes itself; once closed it does nothing.
  Status Write(Frame frame);
  Status Close();

 private:
  friend Result<std::unique_ptr<Capture>> NewCapture(const std::string& path, uint32_t snap);

  Capture(UniqueFd file, uint32_t snap) : f_(std::move(file)), snap_(snap) {}
  Status Append(std::string_view bytes);

  std::mutex mu_;
  UniqueFd f_;
  off_t whole_size_ = 0;
  const uint32_t snap_;
};

// Keeps the first `snap` bytes of each frame; 0 keeps the largest frame whole.
Result<std::unique_ptr<Capture>> NewCapture(const std::string& path, uint32_t snap);

}  // namespace tormel::vnet
