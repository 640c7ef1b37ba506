/*
 * Answers the DIAGNOSE codes for a guest: X'308' moves the IPL parameter block between guest
 * storage and the machine, or asks for a re-IPL. Results go back as a value holding an exception,
 * a response code or a re-IPL request; the reset itself is left to the caller.
 */
#include "engine/hw/s390x/ipl_diagnose.h"

#include <algorithm>

#include "engine/hw/s390x/tormel_ccw.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint16_t kProgramAddressing = 0x0005;
constexpr uint16_t kProgramSpecification = 0x0006;
constexpr uint64_t kPageSize = 4096;
constexpr uint8_t kParameterBlockCcw = 2;
// A channel-attached block must reach the device number at 110.
constexpr uint32_t kShortestCcwBlock = 112;

DiagnoseResult refuse(uint16_t code) { return {.program_interruption = code}; }

DiagnoseResult transfer_iplb(S390CcwMachine& machine, unsigned r1, uint64_t address,
                             bool set) {
  // The response goes into R1 + 1, so R1 must be the even register of a pair.
  if (r1 % 2 != 0 || address % kPageSize != 0) return refuse(kProgramSpecification);
  GuestMemory& ram = machine.ram();
  if (!set) {
    const std::optional<IplParameterBlock>& block = machine.iplb();
    if (!block) return {.response = kDiagResponseNoIplb};
    if (!ram.write(address, *block)) return refuse(kProgramAddressing);
    return {.response = kDiagResponseOk};
  }
  // The length at 0 and the type at 12 must be readable before the block's full extent is known.
  if (!ram.contains(address, 16)) return refuse(kProgramAddressing);
  const uint8_t* from = ram.data() + address;
  const uint32_t length = load_be<uint32_t>(from);
  // The upper bound also keeps the copy below within the array.
  if (length < kShortestCcwBlock || length > kIplbLength || from[12] != kParameterBlockCcw) {
    return {.response = kDiagResponseInvalidIplb};
  }
  if (!ram.contains(address, length)) return refuse(kProgramAddressing);
  // A shorter block is filled up with zeros: with length 112, bytes 112 to 199 are zero.
  IplParameterBlock block{};
  std::copy_n(from, length, block.begin());
  machine.set_guest_iplb(block);
  return {.response = kDiagResponseOk};
}

}  // namespace

DiagnoseResult diagnose(S390CcwMachine& machine, uint16_t code, unsigned r1, uint64_t address,
                        uint64_t subcode) {
  if (code != kDiagnoseIpl) {
    log_mask(LogItem::kUnimplemented, "DIAGNOSE X'{:03X}' is not provided\n", code);
    return refuse(kProgramSpecification);
  }
  switch (subcode) {
    case kDiagClearReset:
    case kDiagLoadClear:
      return {.reipl = ReIpl::kClear};
    case kDiagNormalReset:
    case kDiagLoadNormal:
      return {.reipl = ReIpl::kNormal};
    case kDiagSetIplb:
    case kDiagStoreIplb:
      return transfer_iplb(machine, r1, address, subcode == kDiagSetIplb);
    default:
      log_mask(LogItem::kUnimplemented, "DIAGNOSE X'308' subcode {:#x} is not provided\n", subcode);
      return refuse(kProgramSpecification);
  }
}

}  // namespace tormel::engine::s390x
