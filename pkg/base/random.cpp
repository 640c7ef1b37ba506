#include "pkg/base/random.h"

#include <sys/random.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/base/text.h"

namespace tormel {

void FillRandom(std::span<uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t count = getrandom(bytes.data(), bytes.size(), 0);
    if (count >= 0) {
      bytes = bytes.subspan(count);
    } else if (errno != EINTR) {
      fmt::print(stderr, "tormel: cannot read randomness: {}\n", Error::FromErrno());
      std::abort();
    }
  }
}

std::string RandomHex(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  FillRandom(random);
  return HexEncode(random);
}

std::string NewID(std::string_view prefix) { return fmt::format("{}-{}", prefix, RandomHex(8)); }

std::string NewUUID() {
  std::array<uint8_t, 16> bytes;
  FillRandom(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // variant
  std::string text = HexEncode(bytes);
  for (size_t at : {8, 13, 18, 23}) text.insert(at, 1, '-');
  return text;
}

}  // namespace tormel
