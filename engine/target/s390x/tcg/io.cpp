// The I/O instructions. They check what the processor checks (privilege, alignment, GR1, access to
// the operand), then hand the operand to the channel subsystem.

#include <array>
#include <optional>

#include "engine/platform/big_lock.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"
#include "engine/target/s390x/tcg/system_services.h"

namespace tormel::engine::s390x {
namespace {

using s370x::Access;

constexpr ProgramCode kOperandException = static_cast<ProgramCode>(0x15);
constexpr unsigned kNotOperational = 3;

constexpr uint64_t kOrbSize = 32;
constexpr uint64_t kSchibSize = 52;
constexpr uint64_t kIrbSize = 96;
constexpr uint64_t kChscAreaSize = 4096;

// GR1 of a subchannel instruction: bits 32-44 zero, bit 47 one, then the set and the number.
void require_subsystem_id(uint32_t gr1) {
  if ((gr1 & 0x00010000) == 0 || (gr1 & 0xFFF80000) != 0) {
    tcg_program_interrupt_exit(kOperandException);
  }
}

// The absolute address of the 4 KiB-aligned operand of CHSC, once the processor may store there.
uint64_t absolute_page(CpuState& env, uint64_t address) {
  const TargetField field = target_field(env, address, kChscAreaSize);
  return field.contiguous() - env.storage.data();
}

void answer(CpuState& env, ServiceAnswer result) {
  if (result.program_interruption != 0) {
    tcg_program_interrupt_exit(static_cast<ProgramCode>(result.program_interruption));
  }
  env.cc.set(result.cc);
}

using FetchCall = ServiceAnswer (SystemServices::*)(uint32_t gr1, const uint8_t* operand);
using StoreCall = ServiceAnswer (SystemServices::*)(uint32_t gr1, uint8_t* operand);
using PlainCall = ServiceAnswer (SystemServices::*)(uint32_t gr1);

// The operand goes to the channel subsystem in place when it lies in one run of absolute
// storage, else as a copy: a kernel's stack, say, is contiguous only to DAT.
template <FetchCall kCall, uint64_t kLength>
void subchannel_fetching(CpuState& env, const Instruction& in) {
  const uint32_t gr1 = env.low(1);
  const uint64_t address = require_aligned(address2(env, in), 4);
  require_subsystem_id(gr1);
  const SourceField field = source_field(env, address, kLength);
  std::array<uint8_t, kLength> copy;
  const uint8_t* operand = field.contiguous();
  if (operand == nullptr) {
    for (uint32_t i = 0; i < kLength; ++i) copy[i] = field[i];
    operand = copy.data();
  }
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  const BigLockGuard guard;
  answer(env, (env.services->*kCall)(gr1, operand));
}

template <StoreCall kCall, uint64_t kLength>
void subchannel_storing(CpuState& env, const Instruction& in) {
  const uint32_t gr1 = env.low(1);
  const uint64_t address = require_aligned(address2(env, in), 4);
  require_subsystem_id(gr1);
  const TargetField field = target_field(env, address, kLength);
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  if (uint8_t* operand = field.contiguous()) {
    const BigLockGuard guard;
    return answer(env, (env.services->*kCall)(gr1, operand));
  }
  // What the channel subsystem leaves unstored stays as it was.
  std::array<uint8_t, kLength> copy;
  for (uint32_t i = 0; i < kLength; ++i) copy[i] = field[i];
  ServiceAnswer result;
  {
    const BigLockGuard guard;
    result = (env.services->*kCall)(gr1, copy.data());
  }
  for (uint32_t i = 0; i < kLength; ++i) field[i] = copy[i];
  answer(env, result);
}

template <PlainCall kCall>
void subchannel(CpuState& env, const Instruction&) {
  const uint32_t gr1 = env.low(1);
  require_subsystem_id(gr1);
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  const BigLockGuard guard;
  answer(env, (env.services->*kCall)(gr1));
}

// CR6 bits 32-39 are the subclass masks.
uint8_t enabled_subclasses(const CpuState& env) { return env.cregs[6] >> 24 & 0xFF; }

// An operand address of zero stores the whole interruption code in the prefix area; any other
// the first two words of it there. Access comes first: a taken interruption must not be lost.
void test_pending_interruption(CpuState& env, const Instruction& in) {
  const uint64_t address = address2(env, in);
  std::optional<TargetField> field;
  if (address != 0) field.emplace(target_field(env, require_aligned(address, 4), 8));
  std::optional<IoInterruptionWords> taken;
  if (env.services != nullptr) {
    const BigLockGuard guard;
    taken = env.services->take_io_interruption(enabled_subclasses(env));
  }
  if (!taken) return env.cc.set(0);
  if (field) {
    std::array<uint8_t, 8> bytes;
    store_be(&bytes[0], taken->subsystem_id);
    store_be(&bytes[4], taken->parameter);
    for (unsigned i = 0; i < bytes.size(); ++i) (*field)[i] = bytes[i];
  } else {
    lowcore::write(env, lowcore::kSubsystemId, taken->subsystem_id);
    lowcore::write(env, lowcore::kIoParameter, taken->parameter);
    lowcore::write(env, lowcore::kIoIdentification, taken->identification);
  }
  env.cc.set(1);
}

// The oldest channel-report word, with cc 0; zero and cc 1 when there is none. Access comes
// first: a word taken must not be lost.
void store_channel_report_word(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(address2(env, in), 4);
  TargetField field = target_field(env, address, 4);
  std::optional<uint32_t> crw;
  if (env.services != nullptr) {
    const BigLockGuard guard;
    crw = env.services->take_channel_report();
  }
  std::array<uint8_t, 4> bytes;
  store_be(bytes.data(), crw.value_or(0));
  for (unsigned i = 0; i < bytes.size(); ++i) field[i] = bytes[i];
  env.cc.set(crw ? 0 : 1);
}

// Measurement is not provided; the operands are still checked. GR1: the measurement-block key in
// bits 32-35, the M and D controls in bits 62-63; GR2: the origin of the blocks.
void set_channel_monitor(CpuState& env, const Instruction&) {
  const uint32_t gr1 = env.low(1);
  const bool update = gr1 & 1;
  if ((gr1 & 0x0FFFFFFC) != 0 || (update && (env.gpr[2] & 0x1F) != 0)) {
    tcg_program_interrupt_exit(kOperandException);
  }
}

// GR1 bits 56-63 name the path; its reset ends in a channel report.
void reset_channel_path(CpuState& env, const Instruction&) {
  if (env.low(1) & 0xFFFFFF00) tcg_program_interrupt_exit(kOperandException);
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  const BigLockGuard guard;
  answer(env, env.services->reset_channel_path(env.low(1) & 0xFF));
}

void set_address_limit(CpuState& env, const Instruction&) {
  if (env.low(1) & 0x8000FFFF) tcg_program_interrupt_exit(kOperandException);
}

void channel_subsystem_call(CpuState& env, const Instruction& in) {
  const uint64_t address = env.wrap(env.gpr[in.r1]);
  require_aligned(address, kChscAreaSize);
  const uint64_t absolute = absolute_page(env, address);
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  const BigLockGuard guard;
  answer(env, env.services->channel_subsystem_call(absolute));
}

void signal_adapter(CpuState& env, const Instruction&) {
  if (env.services == nullptr) return env.cc.set(kNotOperational);
  const BigLockGuard guard;
  answer(env, env.services->signal_adapter(env.gpr[0], env.gpr[1], env.gpr[2], env.gpr[3]));
}

constexpr InstructionRow kRows[] = {
    row<subchannel<&SystemServices::clear_subchannel>, kPrivileged>(0xB230, "CSCH", Format::kS),
    row<subchannel<&SystemServices::halt_subchannel>, kPrivileged>(0xB231, "HSCH", Format::kS),
    row<subchannel_fetching<&SystemServices::modify_subchannel, kSchibSize>, kPrivileged>(
        0xB232, "MSCH", Format::kS),
    row<subchannel_fetching<&SystemServices::start_subchannel, kOrbSize>, kPrivileged>(
        0xB233, "SSCH", Format::kS),
    row<subchannel_storing<&SystemServices::store_subchannel, kSchibSize>, kPrivileged>(
        0xB234, "STSCH", Format::kS),
    row<subchannel_storing<&SystemServices::test_subchannel, kIrbSize>, kPrivileged>(0xB235, "TSCH",
                                                                                     Format::kS),
    row<test_pending_interruption, kPrivileged>(0xB236, "TPI", Format::kS),
    row<set_address_limit, kPrivileged>(0xB237, "SAL", Format::kS),
    row<subchannel<&SystemServices::resume_subchannel>, kPrivileged>(0xB238, "RSCH", Format::kS),
    row<store_channel_report_word, kPrivileged>(0xB239, "STCRW", Format::kS),
    row<reset_channel_path, kPrivileged>(0xB23B, "RCHP", Format::kS),
    row<set_channel_monitor, kPrivileged>(0xB23C, "SCHM", Format::kS),
    row<channel_subsystem_call, kPrivileged>(0xB25F, "CHSC", Format::kRRE),
    row<signal_adapter, kPrivileged>(0xB274, "SIGA", Format::kS),
    row<subchannel<&SystemServices::cancel_subchannel>, kPrivileged>(0xB276, "XSCH", Format::kS),
};

}  // namespace

Rows io_rows() { return kRows; }

}  // namespace tormel::engine::s390x
