// CHANNEL SUBSYSTEM CALL: the request frame and the commands this machine answers.
#include <algorithm>

#include "engine/hw/s390x/css.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint16_t kCommandSsqd = 0x0024;

constexpr uint16_t kResponseSuccess = 0x0001;
constexpr uint16_t kResponseRequestError = 0x0003;
constexpr uint16_t kResponseNotSupported = 0x0004;
constexpr uint16_t kResponseFormatNotSupported = 0x0007;
constexpr uint16_t kResponseNoSubchannel = 0x0008;

void answer(uint8_t* response, uint16_t length, uint16_t code) {
  store_be<uint16_t>(response, length);
  store_be<uint16_t>(response + 2, code);
  store_be<uint32_t>(response + 4, 0);
}

}  // namespace

IoResult ChannelSubsystem::chsc(uint64_t request_address) {
  std::optional<IoResult> failure;
  // The whole page is checked at once, because the response goes into the same page, right behind
  // the request.
  if (!operand_ok(request_address, kPage, kPage, failure)) return *failure;
  uint8_t* request = memory_.data() + request_address;
  const uint16_t length = load_be<uint16_t>(request);
  // At most 4088 bytes leave 4096 - 4088 = 8 for the response header.
  if (length < 16 || length > 4088 || length % 8 != 0) {
    return program_interruption(kOperandException);
  }
  // Clears the rest of the page, so what a command does not write reads as zero.
  std::fill(request + length, request + kPage, 0);
  uint8_t* response = request + length;
  switch (load_be<uint16_t>(request + 2)) {
    case kCommandSsqd:
      chsc_ssqd(request, response);
      break;
    default:
      answer(response, 8, kResponseNotSupported);
      break;
  }
  return cc(0);
}

// Store Subchannel QDIO Data for one subchannel.
void ChannelSubsystem::chsc_ssqd(const uint8_t* request, uint8_t* response) {
  constexpr uint16_t kSuccessLength = 0x0028;
  const auto refuse = [response](uint16_t code) {
    answer(response, 8, code);
    trace("ioinst_chsc_ssqd", "CHSC SSQD sch 0000 found 0");
  };
  // This must precede the 40-byte fill: behind a 16-byte request it fits, but behind one of 4088
  // bytes it would run 32 bytes past the page.
  if (load_be<uint16_t>(request) != 0x0010) return refuse(kResponseRequestError);
  std::fill_n(response, 40, 0);
  const uint32_t word = load_be<uint32_t>(request + 4);
  // The set lies just below the reserved bits: 0x00300005 names subchannel 5 of set 3, while
  // 0x00400000 is refused.
  if ((word & 0xFFC00000U) != 0 || load_be<uint16_t>(request + 8) != 0 ||
      load_be<uint32_t>(request + 12) != 0) {
    return refuse(kResponseRequestError);
  }
  if (((word >> 16) & 0xF) != 0) return refuse(kResponseFormatNotSupported);
  const uint16_t first = word & 0xFFFF;
  // One descriptor is stored, so the range must begin and end at the same subchannel.
  if (load_be<uint16_t>(request + 10) != first) return refuse(kResponseRequestError);
  const uint8_t ssid = (word >> 20) & 3;
  // The 32-byte descriptor follows the 8-byte header, which makes the success length 40, or 0x28.
  if (!store_ssqd(false, kVirtualCssid, ssid, first, response + 8)) {
    return refuse(kResponseNoSubchannel);
  }
  answer(response, kSuccessLength, kResponseSuccess);
  trace("ioinst_chsc_ssqd", fmt::format("CHSC SSQD sch {:04x} found 1", first));
}

}  // namespace tormel::engine::s390x
