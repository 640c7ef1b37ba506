/*
 * Answers STORE SYSTEM INFORMATION by splitting the two registers into a function code and two
 * selectors, then laying out the requested block field by field at fixed byte offsets. The order
 * of checks matters: function code 0 returns first, then reserved bits are rejected, then unknown
 * combinations, and just a request that passes all three touches the caller's block. The helpers
 * write on top of a zeroed block, so a field they leave out reads as zero. No state is kept
 * between calls.
 */
#include "engine/target/s390x/sysinfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "engine/platform/byte_order.h"
#include "engine/platform/ebcdic.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kGr0Reserved = 0x00000000'0FFFFF00;
constexpr uint64_t kGr1Reserved = 0x00000000'FFFF0000;
constexpr unsigned kFunctionShift = 28;
constexpr unsigned kCurrentLevel = 2;  // a logical partition
constexpr uint8_t kDedicatedProcessors = 0x80;
constexpr uint32_t kCapability = 1000;
constexpr uint16_t kWholeProcessor = 100;  // each further processor adds as much as the first
constexpr uint32_t kFullCapacity = 1000;

// Text longer than the field is cut and shorter text is padded with blanks, so the whole field is
// written. The cast to unsigned char is needed because toupper is undefined for most negative
// values.
void put_text(std::span<uint8_t> block, size_t offset, size_t size, std::string_view text) {
  for (size_t i = 0; i < size; ++i) {
    const char c = i < text.size() ? std::toupper(static_cast<unsigned char>(text[i])) : ' ';
    block[offset + i] = ascii_to_ebcdic037[static_cast<uint8_t>(c)];
  }
}

void basic_machine(const SystemIdentity& identity, std::span<uint8_t> block) {
  put_text(block, 32, 16, identity.manufacturer);
  put_text(block, 48, 4, identity.type);
  put_text(block, 64, 16, identity.model);  // model capacity
  put_text(block, 80, 16, identity.sequence);
  put_text(block, 96, 4, identity.plant);
  put_text(block, 100, 16, identity.model);
  put_text(block, 116, 16, identity.model);  // permanent capacity
  put_text(block, 132, 16, identity.model);  // temporary capacity
  store_be(&block[148], kCapability);
}

void processor(const SystemIdentity& identity, uint16_t cpu_address, std::span<uint8_t> block) {
  put_text(block, 80, 16, identity.sequence);
  put_text(block, 96, 4, identity.plant);
  store_be(&block[102], cpu_address);
}

void processor_counts(const SystemIdentity& identity, std::span<uint8_t> block) {
  store_be(&block[36], identity.cpus);  // total
  store_be(&block[38], identity.cpus);  // configured
}

}  // namespace

SystemIdentity s390_execution_space_identity(std::string_view name, uint16_t id, uint16_t cpus) {
  // Id 513 gives the sequence 0000000000000513; the members not named here keep their defaults.
  return {.sequence = fmt::format("{:016}", id),
          .partition_name = std::string(name.substr(0, 8)),
          .partition_number = id,
          .cpus = cpus};
}

StsiResult s390_store_system_information(const SystemIdentity& identity, uint16_t cpu_address,
                                         uint64_t gr0, uint64_t gr1,
                                         std::span<uint8_t, kSysibSize> block) {
  StsiResult result{.gr0 = gr0};
  const unsigned function = gr0 >> kFunctionShift & 0xF;
  const unsigned selector1 = gr0 & 0xFF;
  const unsigned selector2 = gr1 & 0xFFFF;
  if (function == 0) {
    result.gr0 = (gr0 & ~(uint64_t{0xF} << kFunctionShift)) | uint64_t{kCurrentLevel}
                                                                  << kFunctionShift;
    return result;
  }
  // Function code 0 has already returned, so reserved bits do not matter to it.
  if ((gr0 & kGr0Reserved) || (gr1 & kGr1Reserved)) return {.code = ProgramCode::kSpecification};
  // Clamping to 15 keeps a large selector inside its own hex digit: function 1 with selectors 0x11
  // and 1 would otherwise merge into 0x111, but becomes 0x1F1 and gets condition code 3.
  const unsigned which = function << 8 | std::min(selector1, 15u) << 4 | std::min(selector2, 15u);
  if (which != 0x111 && which != 0x121 && which != 0x122 && which != 0x221 && which != 0x222) {
    return {.cc = 3, .gr0 = gr0};
  }
  std::ranges::fill(block, 0);
  switch (which) {
    case 0x111:
      basic_machine(identity, block);
      break;
    case 0x121:
      processor(identity, cpu_address, block);
      break;
    case 0x122:
      store_be(&block[32], kCapability);
      processor_counts(identity, block);
      // The first processor has no entry: four processors fill offsets 44, 46 and 48, and one
      // processor fills none.
      for (unsigned i = 2; i <= identity.cpus; ++i) {
        store_be(&block[44 + 2 * (i - 2)], kWholeProcessor);
      }
      break;
    case 0x221:
      processor(identity, cpu_address, block);
      store_be(&block[100], cpu_address);  // the logical processor's identifier
      break;
    case 0x222:
      store_be(&block[32], identity.partition_number);
      block[35] = kDedicatedProcessors;
      processor_counts(identity, block);
      put_text(block, 44, 8, identity.partition_name);
      store_be(&block[52], kFullCapacity);
      break;
  }
  return result;
}

}  // namespace tormel::engine::s390x
