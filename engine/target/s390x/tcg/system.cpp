// Instructions that ask the machine: its description, its facilities, the other processors, the
// service processor and DIAGNOSE.

#include <array>

#include "engine/platform/big_lock.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/sysinfo.h"
#include "engine/target/s390x/tcg/facilities.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"
#include "engine/target/s390x/tcg/system_services.h"

namespace tormel::engine::s390x {
namespace {

// Both codes return from diagnose before it looks for the machine, so they complete without effect
// even on a processor that has none.
constexpr uint16_t kDiagnoseYield = 0x44;
constexpr uint16_t kDiagnoseDirectedYield = 0x9C;

[[noreturn]] void raise(uint16_t code) {
  tcg_program_interrupt_exit(static_cast<ProgramCode>(code));
}

// Null on a processor without a machine, so each caller here tests the pointer before using it.
SystemServices* services(const CpuState& env) { return env.services; }

// The block is built locally, and GR0 and the condition code change last, after the store that may
// raise an access exception.
void store_system_information(CpuState& env, const Instruction& in) {
  static const SystemIdentity kNoMachine;
  const SystemServices* machine = services(env);
  std::array<uint8_t, kSysibSize> block;
  const StsiResult result =
      s390_store_system_information(machine != nullptr ? machine->identity() : kNoMachine,
                                    env.cpu_address, env.gpr[0], env.gpr[1], block);
  if (result.code != ProgramCode::kNone) tcg_program_interrupt_exit(result.code);
  // Function code 0 only asks for the current level and cc 3 has no answer: neither stores, so
  // neither checks the operand's alignment. GR0 = 10000001 gives 1 and stores; 30000000 gives 3,
  // but with cc 3.
  const bool answered = (env.gpr[0] >> 28 & 0xF) != 0 && result.cc == 0;
  if (answered) store_bytes(env, require_aligned(address2(env, in), kSysibSize), block);
  env.gpr[0] = result.gr0;
  env.cc.set(result.cc);
}

// Facility 0 is the leftmost bit, so the shift leaves facilities 0 to 31 for a fixed lowcore word;
// the operand address is not used.
void store_facility_list(CpuState& env, const Instruction&) {
  lowcore::write(env, lowcore::kFacilityList,
                 static_cast<uint32_t>(s390_installed_facilities()[0] >> 32));
}

// GR0 bits 56-63 hold the doublewords that the operand has room for, less one; they come back as
// the number the list needs, less one.
void store_facility_list_extended(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(address2(env, in), 8);
  const FacilityList& list = s390_installed_facilities();
  const unsigned room = (env.gpr[0] & 0xFF) + 1;
  // Room beyond the list stays untouched. With a low byte of 0 in GR0, room is 1: one doubleword
  // is stored, GR0 gets 1 for the two needed, and the cc is 3.
  const unsigned stored = std::min(room, kFacilityDoublewords);
  std::array<uint8_t, 8 * kFacilityDoublewords> bytes;
  for (unsigned i = 0; i < stored; ++i) store_be(&bytes[8 * i], list[i]);
  store_bytes(env, address, std::span(bytes).first(8 * stored));
  env.gpr[0] = (env.gpr[0] & ~uint64_t{0xFF}) | (kFacilityDoublewords - 1);
  env.cc.set(room >= kFacilityDoublewords ? 0 : 3);
}

// The machine describes no caches: the topology summary is empty, and every attribute of a level
// is unavailable.
void extract_cpu_attribute(CpuState& env, const Instruction& in) noexcept {
  // The address itself is the operand and no storage is read: 0x81 gives attribute 2.
  const unsigned attribute = address2(env, in) >> 6 & 3;
  env.gpr[in.r1] = attribute == 0 ? 0 : ~uint64_t{0};
}

void signal_processor(CpuState& env, const Instruction& in) {
  const auto order = static_cast<SigpOrder>(address2(env, in) & 0xFF);
  const uint16_t address = env.gpr[in.r3];
  // The odd register of the pair: 3 for R1 = 2, and R1 itself when it is odd.
  const uint64_t parameter = env.gpr[in.r1 | 1];
  SystemServices* machine = services(env);
  // Without a machine this cc stands, as if no processor had the address.
  SigpResult result{.cc = 3};
  if (machine != nullptr) {
    const BigLockGuard guard;
    result = machine->signal_processor(env, address, order, parameter);
  }
  if (result.cc == 1) env.set_low(in.r1, result.status);
  env.cc.set(result.cc);
}

void diagnose(CpuState& env, const Instruction& in) {
  const uint16_t code = address2(env, in) & 0xFFFF;
  if (code == kDiagnoseYield || code == kDiagnoseDirectedYield) return;
  SystemServices* machine = services(env);
  if (machine == nullptr) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  DiagnoseAnswer answer;
  {
    // The inner scope frees the lock before the interruption below is raised, so that exit never
    // leaves with it held.
    const BigLockGuard guard;
    answer = machine->diagnose(env, code, in.r1, in.r3);
  }
  if (answer.program_interruption != 0) raise(answer.program_interruption);
  if (answer.odd_register) env.gpr[in.r1 | 1] = *answer.odd_register;
  if (answer.gr2) env.gpr[2] = *answer.gr2;
}

// The SCCB's address is real.
void service_call(CpuState& env, const Instruction& in) {
  SystemServices* machine = services(env);
  if (machine == nullptr) return env.cc.set(3);
  // Prefixing follows the cut to 31 bits: with prefix 6000, real 1000 becomes absolute 7000.
  const uint64_t sccb = s390_real_to_absolute(env, env.gpr[in.r2] & kAddressMask31);
  ServiceAnswer answer;
  {
    const BigLockGuard guard;
    answer = machine->service_call(env.low(in.r1), sccb);
  }
  if (answer.program_interruption != 0) raise(answer.program_interruption);
  env.cc.set(answer.cc);
}

// STFLE and ECAG go without kPrivileged: problem-state programs may execute them.
constexpr InstructionRow kRows[] = {
    row<diagnose, kPrivileged>(0x8300, "DIAG", Format::kRS),
    row<signal_processor, kPrivileged>(0xAE00, "SIGP", Format::kRS),
    row<service_call, kPrivileged>(0xB220, "SERVC", Format::kRRE),
    row<store_system_information, kPrivileged>(0xB27D, "STSI", Format::kS),
    row<store_facility_list_extended>(0xB2B0, "STFLE", Format::kS),
    row<store_facility_list, kPrivileged>(0xB2B1, "STFL", Format::kS),
    row<extract_cpu_attribute>(0xEB4C, "ECAG", Format::kRSY),
};

}  // namespace

Rows system_rows() { return kRows; }

}  // namespace tormel::engine::s390x
