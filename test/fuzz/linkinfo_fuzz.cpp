// Feeds arbitrary bytes to the reader of netlink link information, as one IFLA_LINKINFO value.

#include <cstddef>
#include <cstdint>

#include "internal/runtime/host_interfaces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whatever the bytes, the reader stays within them and answers.
  const std::optional<uint16_t> id = tormel::runtime::VLANFromLinkInfo({data, size});
  // The shortest VLAN: a 4-byte kind "vlan" (8 bytes), then data of 10 holding an id of 6.
  if (id && size < 18) __builtin_trap();
  return 0;
}
