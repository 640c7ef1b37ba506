/*
 * Chooses the device to boot from, tells whether the firmware can load from it, and writes the
 * parameter block that names it. The functions keep no state and do not call on each other, apart
 * from the block's text going through the EBCDIC conversion. The loader later reads the device's
 * address and the load parameter back from the same offsets.
 */
#include "engine/hw/s390x/ipl.h"

#include <algorithm>

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kParameterBlockCcw = 2;
constexpr uint8_t kLoadparmValid = 0x80;
constexpr uint8_t kEbcdicBlank = 0x40;

bool all_zero(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\0'; });
}

}  // namespace

uint8_t ascii_to_ebcdic(char c) {
  // EBCDIC letters come in three runs with gaps between them, so each run has its own base: 'I' is
  // 0xC9 but 'J' is 0xD1.
  if (c >= '0' && c <= '9') return 0xF0 + (c - '0');
  if (c >= 'A' && c <= 'I') return 0xC1 + (c - 'A');
  if (c >= 'J' && c <= 'R') return 0xD1 + (c - 'J');
  if (c >= 'S' && c <= 'Z') return 0xE2 + (c - 'S');
  if (c >= 'a' && c <= 'i') return 0x81 + (c - 'a');
  if (c >= 'j' && c <= 'r') return 0x91 + (c - 'j');
  if (c >= 's' && c <= 'z') return 0xA2 + (c - 's');
  switch (c) {
    case '.': return 0x4B;
    case '-': return 0x60;
    case '_': return 0x6D;
    case '@': return 0x7C;
    case '#': return 0x7B;
    case '$': return 0x5B;
    default: return kEbcdicBlank;
  }
}

std::optional<BootDeviceKind> classify_boot_device(const CcwDevice& device) {
  // The virtio disk first, as the firmware's own order has it; then this machine's disks. Of the
  // other devices that can hold a boot index none can be loaded from.
  const std::string_view type = device.type().name;
  if (type == "virtio-blk-ccw") return BootDeviceKind::kVirtio;
  if (type == "tormel-eckd" || type == "tormel-fba") return BootDeviceKind::kPlainCcw;
  return std::nullopt;
}

IplParameterBlock ccw_iplb(const Subchannel& sch, std::string_view device_loadparm,
                           std::string_view machine_loadparm) {
  // Starts as zeros, so every byte not set below is zero.
  IplParameterBlock block{};
  store_be<uint32_t>(&block[0], kIplbLength);
  block[12] = kParameterBlockCcw;
  block[13] = kLoadparmValid;
  const std::string_view chosen =
      device_loadparm.empty() || all_zero(device_loadparm) ? machine_loadparm : device_loadparm;
  // Blanks go in first, and the text then overwrites them up to its end, a zero byte or eight
  // characters: "AB" gives C1 C2 and six times 40.
  std::fill_n(&block[16], 8, kEbcdicBlank);
  for (size_t i = 0; i < chosen.size() && i < 8 && chosen[i] != '\0'; ++i) {
    block[16 + i] = ascii_to_ebcdic(chosen[i]);
  }
  block[109] = sch.ssid() & 3;
  store_be<uint16_t>(&block[110], sch.devno());
  return block;
}

CcwDevice* find_boot_device(std::span<CcwDevice* const> devices) {
  CcwDevice* best = nullptr;
  for (CcwDevice* device : devices) {
    const std::optional<uint32_t> index = device->boot_index();
    // Devices without a boot index are passed over, and null is returned if none has one. The
    // strict comparison lets the earlier device win a tie.
    if (index && (best == nullptr || *index < *best->boot_index())) best = device;
  }
  return best;
}

}  // namespace tormel::engine::s390x
