#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/fd.h"

namespace tormel::test {

// The test's end of the z/Architecture engine's harness socket: one line out, one line back.
class HarnessClient {
 public:
  // Waits for the engine to listen.
  explicit HarnessClient(const std::string& socket);

  std::string Ask(std::string_view line);
  void Write(uint64_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Read(uint64_t address, uint64_t length);

 private:
  UniqueFd socket_;
};

// A format-1 CCW and an ORB as the guest lays them out.
std::vector<uint8_t> Ccw1Bytes(uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda);
std::vector<uint8_t> OrbBytes(uint32_t intparm, uint32_t cpa);

}  // namespace tormel::test
