// Instructions on the PSW, the control registers and the processor itself.

#include <array>

#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/load_store.h"
#include "engine/target/s370x/tcg/logical.h"

namespace tormel::engine::s370x {
namespace {

// Bits count from the left: word_bit(1) is 0x40000000 and word_bit(4) is 0x08000000.
constexpr uint32_t kCr0SsmSuppression = word_bit(1);
constexpr uint32_t kCr0ExtractionAuthority = word_bit(4);
// The masks fill the right half of control register 8, from class 0 at bit 16 to class 15 at bit
// 31.
constexpr unsigned kCr8FirstMonitorMask = 16;
constexpr unsigned kMonitorClasses = 16;

constexpr uint8_t kOrderExternalCall = 2;
constexpr uint8_t kOrderEmergencySignal = 3;

// For the instructions that a problem-state program may use if a control register allows it.
void require_authority(const CpuState& env, bool granted) {
  if (env.psw.has(kPswProblemState) && !granted) {
    tcg_program_interrupt_exit(ProgramCode::kPrivilegedOperation);
  }
}

// The leftmost byte of R1 carries both values: 0x2F sets condition code 2 and program mask 0xF.
// Its two leftmost bits are ignored.
void set_program_mask(CpuState& env, const Instruction& in) {
  const uint8_t first_byte = env.gpr[in.r1] >> 24;
  env.cc.set(first_byte >> 4 & 3);
  s370_set_program_mask(env, first_byte & 0xF);
}

void supervisor_call(CpuState& env, const Instruction& in) {
  env.psw.address = env.wrap(in.next - in.length);  // the interruption advances it
  env.int_svc_code = in.i2;
  env.int_svc_ilen = in.length;
  env.exception = PendingException::kSupervisorCall;
}

void s370_ipk(CpuState& env, const Instruction&) {
  require_authority(env, env.cregs[0] & kCr0ExtractionAuthority);
  // The key goes into the left half of the byte, so key 5 turns FFFFFFFF into FFFFFF50.
  insert_low_byte(env, 2, env.psw.key() << kKeyAccessShift);
}

void s370_spka(CpuState& env, const Instruction& in) {
  // The operand is the address itself and nothing is fetched: 0x15F gives key 5.
  const uint8_t key = (address2(env, in) & kKeyAccessControl) >> kKeyAccessShift;
  // Control register 3 has one bit for each key; key 5 needs 0x04000000.
  require_authority(env, env.cregs[3] & word_bit(key));
  s370_set_psw_key(env, key);
}

void s370_ssm(CpuState& env, const Instruction& in) {
  // Fetched before the suppression check, so an access exception takes precedence over special
  // operation.
  const uint8_t mask = load<uint8_t>(env, address2(env, in));
  if (env.cregs[0] & kCr0SsmSuppression) tcg_program_interrupt_exit(ProgramCode::kSpecialOperation);
  s370_set_system_mask(env, mask);
}

template <typename Operation>
void store_then_change_system_mask(CpuState& env, const Instruction& in) {
  const uint8_t mask = s370_get_system_mask(env);
  // The store comes before the change: if it fails, the system mask is still the old one. If the
  // new mask is refused instead, the old one is already in storage.
  store<uint8_t>(env, address1(env, in), mask);
  s370_set_system_mask(env, Operation()(mask, in.i2));
}

void s370_lpsw(CpuState& env, const Instruction& in) {
  s370_load_psw(env, load_aligned<uint64_t>(env, address2(env, in)));
}

void lctl(CpuState& env, const Instruction& in) {
  // Kept to tell which registers really get a new value, whatever range was named; the range may
  // wrap from 15 to 0.
  const std::array<uint32_t, 16> before = env.cregs;
  s370_lm(env, in, require_aligned(address2(env, in), 4), env.cregs.data());
  const auto changed = [&](unsigned r) { return before[r] ^ env.cregs[r]; };

  // True only if the bit goes from 0 to 1.
  if (changed(0) & env.cregs[0] & kCr0ClockComparator) env.cpu->timers.update_ckc_timer();
  if (changed(9)) per_controls_changed(env);
  // Any change to control register 1 counts, but in register 0 only these fields do, so reloading
  // equal values causes no bump.
  if ((changed(0) & (kCr0LowAddressProtection | kCr0TranslationFormat)) || changed(1)) {
    s370_dat_generation_bump(env);
  }
  // Comes last, so that an interruption the new masks allow is looked for with all the registers
  // in place.
  s370_check_pending_interrupts(env);
}

void stctl(CpuState& env, const Instruction& in) {
  s370_stm(env, in, require_aligned(address2(env, in), 4), env.cregs.data());
}

// The processor has no model, serial number or version.
void store_cpu_id(CpuState& env, const Instruction& in) {
  store_aligned<uint64_t>(env, address2(env, in), 0);
}

void store_cpu_address(CpuState& env, const Instruction& in) {
  store_aligned<uint16_t>(env, address2(env, in), env.cpu_address);
}

void sigp(CpuState& env, const Instruction& in) {
  // Only the right halfword of R3 is compared, so FFFF0000 names processor 0.
  if (static_cast<uint16_t>(env.gpr[in.r3]) != env.cpu_address) return env.cc.set(3);
  const uint8_t order = address2(env, in);
  if (order == kOrderExternalCall) cpu_inject_external_call(env, env.cpu_address);
  if (order == kOrderEmergencySignal) cpu_inject_emergency_signal(env, env.cpu_address);
  env.cc.set(0);
}

// Leaves registers, storage and the condition code as they were; its row still demands the
// supervisor state.
void diag(CpuState&, const Instruction&) {}

void monitor_call(CpuState& env, const Instruction& in) {
  const uint8_t monitor_class = in.i2;
  // Must precede the mask test, because a class above 15 would select a bit beyond the 32 of the
  // register.
  if (monitor_class >= kMonitorClasses) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  // Class 3 tests bit 19, which is 0x00001000. If the bit is off, the instruction does nothing.
  if (!(env.cregs[8] & word_bit(kCr8FirstMonitorMask + monitor_class))) return;
  lowcore::write(env, lowcore::kMonitorClass, monitor_class);
  // The first-operand address is itself the code, and the storage there is not accessed. Both
  // fields are written before the exit, which does not return.
  lowcore::write(env, lowcore::kMonitorCode, address1(env, in) & kAddressMask24);
  tcg_program_interrupt_exit(ProgramCode::kMonitorEvent);
}

void sck(CpuState& env, const Instruction& in) {
  s370_tod_set(load_aligned<uint64_t>(env, address2(env, in)));
  // Setting the clock changes how far away the comparator's value is, so its timer has to be
  // updated too.
  env.cpu->timers.update_ckc_timer();
  env.cc.set(0);
}

void stck(CpuState& env, const Instruction& in) {
  // Takes any address, while the other clock and timer operands must be aligned.
  store<uint64_t>(env, address2(env, in), s370_tod_now());
  env.cc.set(0);
}

void sckc(CpuState& env, const Instruction& in) {
  env.clock_comparator = load_aligned<uint64_t>(env, address2(env, in));
  env.cpu->timers.update_ckc_timer();
}

void stckc(CpuState& env, const Instruction& in) {
  store_aligned<uint64_t>(env, address2(env, in), env.clock_comparator);
}

void spt(CpuState& env, const Instruction& in) {
  env.cpu->timers.set_cpu_timer(load_aligned<uint64_t>(env, address2(env, in)));
}

void stpt(CpuState& env, const Instruction& in) {
  store_aligned<uint64_t>(env, address2(env, in), env.cpu->timers.cpu_timer());
}

// SPKA and IPK are not marked privileged because they call require_authority, which lets a
// problem-state program through if its control register bit is on.
constexpr InstructionRow kRows[] = {
    row<set_program_mask, kControl>(0x0400, "SPM", Format::kRR),
    row<supervisor_call, kControl>(0x0A00, "SVC", Format::kI),
    row<s370_ssm, kPrivileged>(0x8000, "SSM", Format::kS),
    row<s370_lpsw, kPrivileged>(0x8200, "LPSW", Format::kS),
    row<diag, kPrivileged>(0x8300, "DIAG", Format::kRS),
    row<store_then_change_system_mask<And>, kPrivileged>(0xAC00, "STNSM", Format::kSI),
    row<store_then_change_system_mask<Or>, kPrivileged>(0xAD00, "STOSM", Format::kSI),
    row<sigp, kPrivileged>(0xAE00, "SIGP", Format::kRS),
    row<monitor_call>(0xAF00, "MC", Format::kSI),
    row<store_cpu_id, kPrivileged>(0xB202, "STIDP", Format::kS),
    row<sck, kPrivileged>(0xB204, "SCK", Format::kS),
    row<stck>(0xB205, "STCK", Format::kS),
    row<sckc, kPrivileged>(0xB206, "SCKC", Format::kS),
    row<stckc, kPrivileged>(0xB207, "STCKC", Format::kS),
    row<spt, kPrivileged>(0xB208, "SPT", Format::kS),
    row<stpt, kPrivileged>(0xB209, "STPT", Format::kS),
    row<s370_spka, kControl>(0xB20A, "SPKA", Format::kS),
    row<s370_ipk>(0xB20B, "IPK", Format::kS),
    row<store_cpu_address, kPrivileged>(0xB212, "STAP", Format::kS),
    row<stctl, kPrivileged>(0xB600, "STCTL", Format::kRS),
    row<lctl, kPrivileged>(0xB700, "LCTL", Format::kRS),
};

}  // namespace

Rows control_rows() { return kRows; }

}  // namespace tormel::engine::s370x
