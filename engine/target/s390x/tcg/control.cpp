// Instructions on the PSW, the control and access registers, the clocks and the processor itself.

#include "engine/target/s390x/tcg/control.h"

#include <algorithm>
#include <array>

#include "engine/platform/big_lock.h"
#include "engine/platform/timer.h"
#include "engine/target/s370x/timers.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/storage_keys.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"
#include "engine/target/s390x/tcg/system_services.h"
#include "engine/target/s390x/timers.h"

namespace tormel::engine::s390x {
namespace {

// Bits are numbered from the left, as the architecture does, so bit 0 is the most significant:
// cr_bit(33) is 1 << 30, or 40000000.
constexpr uint64_t cr_bit(unsigned bit) { return uint64_t{1} << (63 - bit); }

constexpr uint64_t kCr0SsmSuppression = cr_bit(33);
constexpr uint64_t kCr0ExtractionAuthority = cr_bit(36);
constexpr uint64_t kCr0SecondarySpace = cr_bit(37);
// The bits of CR0 that change what a translation gives.
constexpr uint64_t kCr0TranslationBits =
    kCr0LowAddressProtection | kCr0FetchProtectionOverride | kCr0Edat1;
// Key 0 owns the leftmost bit of the field, so the bit for key k is 0x8000 >> k, shifted left by
// 16.
constexpr unsigned kCr3KeyMaskShift = 16;  // bits 32-47
constexpr unsigned kMonitorClasses = 16;

constexpr uint64_t kPswSystemMask = uint64_t{0xFF} << s370x::kPswSystemMaskShift;
constexpr uint64_t kCpuMachineType = 0x0001;

// For the instructions that a problem-state program may use if a control register allows it.
void require_authority(const CpuState& env, bool granted) {
  // The supervisor state passes whatever `granted` says, so callers may compute it from a control
  // register without looking at the state first.
  if (env.psw.has(kPswProblemState) && !granted) {
    tcg_program_interrupt_exit(ProgramCode::kPrivilegedOperation);
  }
}

// Unlike require_authority, this holds for the supervisor state too.
void require_dat(const CpuState& env) {
  if (!env.psw.has(kPswDat)) tcg_program_interrupt_exit(ProgramCode::kSpecialOperation);
}

// Replaces bits of the PSW mask. A mask that is no valid PSW stays installed: the early
// specification exception that follows stores it as the old PSW.
void change_mask(CpuState& env, uint64_t field, uint64_t value) {
  // s390_psw_mask supplies the whole mask, with the condition code that the processor otherwise
  // keeps apart in env.cc. Taking env.psw.mask here instead could install a stale code.
  const uint64_t mask = (s390_psw_mask(env) & ~field) | (value & field);
  const ProgramCode code = s390_install_psw(env, mask, env.psw.address);
  // This comes before the test of the code because the new mask is in force even if it is invalid,
  // and the exit below does not return.
  psw_changed(env);
  if (code != ProgramCode::kNone) tcg_program_interrupt_exit(code);
}

// Bits 34-35 of R1 give the condition code and bits 36-39 the program mask; the two bits to their
// left are ignored. With 1D in the top byte of the low half, the code becomes 1 and the mask D. No
// validity check is needed, since each value of these fields is allowed.
void set_program_mask(CpuState& env, const Instruction& in) {
  const uint8_t bits = env.low(in.r1) >> 24;
  env.cc.set(bits >> 4 & 3);
  env.psw.mask = (env.psw.mask & ~kPswProgramMask) | uint64_t{bits & 0xFu} << kPswProgramMaskShift;
}

// The inverse of set_program_mask: code 2 with program mask A gives the byte 2A, whose two
// leftmost bits are zero. The rest of R1 stays.
void insert_program_mask(CpuState& env, const Instruction& in) noexcept {
  const uint32_t bits = env.cc.get() << 4 | env.psw.program_mask();
  env.set_low(in.r1, (env.low(in.r1) & 0x00FFFFFF) | bits << 24);
}

void extract_psw(CpuState& env, const Instruction& in) noexcept {
  const uint64_t mask = s390_psw_mask(env);
  env.set_low(in.r1, mask >> 32);
  // A zero R2 field means that no second half is wanted, not that register 0 receives it.
  if (in.r2 != 0) env.set_low(in.r2, static_cast<uint32_t>(mask));
}

// Unlike the program interruptions, this one is left pending and the function returns normally.
// The address goes back to the SVC itself, and the saved length tells how far the interruption has
// to advance it.
void supervisor_call(CpuState& env, const Instruction& in) {
  env.psw.address = env.wrap(in.next - in.length);  // the interruption advances it
  env.int_svc_code = in.i2;
  env.int_svc_ilen = in.length;
  env.exception = PendingException::kSupervisorCall;
}

// A class above 15 is refused even though nothing enables it; a valid class that CR8 leaves
// disabled makes the instruction do nothing. Class 3 is tested with bit 48 + 3 = 51, which is 1000
// in hexadecimal.
void monitor_call(CpuState& env, const Instruction& in) {
  const uint8_t monitor_class = in.i2;
  if (monitor_class >= kMonitorClasses) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  if (!(env.cregs[8] & cr_bit(48 + monitor_class))) return;
  lowcore::write(env, lowcore::kMonitorClass, monitor_class);
  // The first-operand address is itself the monitor code, so it is computed but never used for an
  // access. Both locations must be written before the exit, which does not come back.
  lowcore::write(env, lowcore::kMonitorCode, address1(env, in));
  tcg_program_interrupt_exit(ProgramCode::kMonitorEvent);
}

void ssm(CpuState& env, const Instruction& in) {
  const uint8_t mask = load<uint8_t>(env, address2(env, in));
  if (env.cregs[0] & kCr0SsmSuppression) tcg_program_interrupt_exit(ProgramCode::kSpecialOperation);
  change_mask(env, kPswSystemMask, uint64_t{mask} << s370x::kPswSystemMaskShift);
}

template <bool kOr>
void store_then_change_system_mask(CpuState& env, const Instruction& in) {
  const uint8_t mask = env.psw.mask >> s370x::kPswSystemMaskShift;
  // The old mask is stored while it is still in force, so the store is translated under it and an
  // access exception leaves the PSW unchanged. If the new mask turns out to be invalid, the stored
  // byte remains.
  store<uint8_t>(env, address1(env, in), mask);
  // STOSM with 01 turns 02 into 03; STNSM with FE turns 03 into 02. A bit of the immediate can
  // thus only turn bits on in the one and off in the other.
  const uint8_t changed = kOr ? mask | in.i2 : mask & in.i2;
  change_mask(env, kPswSystemMask, uint64_t{changed} << s370x::kPswSystemMaskShift);
}

void lpsw(CpuState& env, const Instruction& in) {
  Psw psw;
  // A doubleword that cannot be expanded is refused here, with the current PSW intact and the
  // exception charged to LPSW. Faults that only show once the expanded PSW is installed take the
  // other path, through s390_load_psw.
  if (s390_expand_short_psw(load_aligned<uint64_t>(env, address2(env, in)), psw) !=
      ProgramCode::kNone) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  s390_load_psw(env, psw.mask, psw.address);
}

void lpswe(CpuState& env, const Instruction& in) {
  // The operand has 16 bytes but needs only doubleword alignment. All of it is fetched before the
  // PSW changes, so an access exception leaves the old one in place.
  const uint64_t address = require_aligned(address2(env, in), 8);
  std::array<uint8_t, 16> bytes;
  load_bytes(env, address, bytes);
  const Psw psw = s390_read_psw(bytes.data());
  s390_load_psw(env, psw.mask, psw.address);
}

// The control registers R1 to R3, wrapping at 15, as words of `T` at the second operand: the low
// halves for 32 bits.
unsigned register_count(const Instruction& in) { return ((in.r3 - in.r1) & 15) + 1; }

template <typename T>
void load_control(CpuState& env, const Instruction& in) {
  // With R1 = 15 and R3 = 1 the count is ((1 - 15) & 15) + 1 = 3, for registers 15, 0 and 1. It
  // lies between 1 and 16, so the buffer for 16 always suffices.
  const unsigned count = register_count(in);
  std::array<uint8_t, 16 * sizeof(T)> bytes;
  // Fetching the whole operand first keeps the instruction all or nothing: if a later word cannot
  // be fetched, no control register has changed.
  load_bytes(env, require_aligned(address2(env, in), sizeof(T)),
             std::span(bytes).first(count * sizeof(T)));
  // Kept to find out below which registers really got a new value, as opposed to being loaded with
  // what they held.
  const std::array<uint64_t, 16> before = env.cregs;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned r = (in.r1 + i) & 15;
    const uint64_t value = load_be<T>(&bytes[i * sizeof(T)]);
    // The 32-bit form replaces the low half alone and preserves bits 0-31.
    env.cregs[r] = sizeof(T) == 8 ? value : (env.cregs[r] & 0xFFFFFFFF00000000) | value;
  }
  const auto changed = [&](unsigned r) { return before[r] ^ env.cregs[r]; };
  // CR1, CR7 and CR13 designate the primary, secondary and home spaces, so translations made under
  // their old values must not be used again. For CR0 only the bits that affect translation count:
  // a load that merely changes interruption masks keeps the cached translations. Registers outside
  // the loaded range compare equal.
  if ((changed(0) & kCr0TranslationBits) || changed(1) || changed(7) || changed(13)) {
    dat_generation_bump(env);
  }
}

template <typename T>
void store_control(CpuState& env, const Instruction& in) {
  const unsigned count = register_count(in);
  std::array<uint8_t, 16 * sizeof(T)> bytes;
  for (unsigned i = 0; i < count; ++i) {
    // The cast keeps bits 32-63 for STCTL and the whole register for STCTG.
    store_be<T>(&bytes[i * sizeof(T)], static_cast<T>(env.cregs[(in.r1 + i) & 15]));
  }
  store_bytes(env, require_aligned(address2(env, in), sizeof(T)),
              std::span(bytes).first(count * sizeof(T)));
}

void load_access_multiple(CpuState& env, const Instruction& in) {
  const unsigned count = register_count(in);
  // Sixteen access registers of 4 bytes fill the buffer; the count wraps past 15 as it does for
  // the control registers.
  std::array<uint8_t, 64> bytes;
  load_bytes(env, require_aligned(address2(env, in), 4), std::span(bytes).first(count * 4));
  for (unsigned i = 0; i < count; ++i)
    env.aregs[(in.r1 + i) & 15] = load_be<uint32_t>(&bytes[4 * i]);
}

void store_access_multiple(CpuState& env, const Instruction& in) {
  const unsigned count = register_count(in);
  std::array<uint8_t, 64> bytes;
  for (unsigned i = 0; i < count; ++i) store_be(&bytes[4 * i], env.aregs[(in.r1 + i) & 15]);
  store_bytes(env, require_aligned(address2(env, in), 4), std::span(bytes).first(count * 4));
}

void extract_access(CpuState& env, const Instruction& in) noexcept {
  // Only the low half is written, so bits 0-31 of the general register survive.
  env.set_low(in.r1, env.aregs[in.r2]);
}

void set_access(CpuState& env, const Instruction& in) noexcept {
  env.aregs[in.r1] = env.low(in.r2);
}

void copy_access(CpuState& env, const Instruction& in) noexcept {
  env.aregs[in.r1] = env.aregs[in.r2];
}

// The address-space control as the PSW holds it (bits 16-17): 0 primary, 1 access register,
// 2 secondary, 3 home.
unsigned space_control(const CpuState& env) {
  return (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift;
}

void insert_address_space_control(CpuState& env, const Instruction& in) {
  // Authority comes first: a problem-state program without it gets the privileged-operation
  // exception even with DAT off.
  require_authority(env, env.cregs[0] & kCr0ExtractionAuthority);
  require_dat(env);
  const unsigned space = space_control(env);
  env.set_low(in.r1, (env.low(in.r1) & ~uint32_t{0xFF00}) | space << 8);
  env.cc.set(space);
}

// SET ADDRESS SPACE CONTROL (FAST): bits 52-55 of the operand address name the mode.
template <bool kFast>
void set_address_space_control(CpuState& env, const Instruction& in) {
  // The operand and the PSW number the spaces differently, with secondary and access-register mode
  // swapped. SAC 0x100 has code 1, which becomes 2 in the PSW; 0x200 has code 2 and becomes 1.
  static constexpr int kPswSpaceOf[] = {0, 2, 1, 3};  // primary, secondary, AR, home
  const uint64_t code = address2(env, in) >> 8 & 0xF;
  // SACF leaves out this check and may therefore set the mode while DAT is off.
  if (!kFast) require_dat(env);
  // The code has four bits but the table four entries, so this check must precede the lookup.
  if (code > 3) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  const unsigned space = kPswSpaceOf[code];
  // This applies in both states; home space, below, is instead closed to the problem state.
  if (space == 2 && !(env.cregs[0] & kCr0SecondarySpace)) {
    tcg_program_interrupt_exit(ProgramCode::kSpecialOperation);
  }
  if (space == 3 && env.psw.has(kPswProblemState)) {
    tcg_program_interrupt_exit(ProgramCode::kPrivilegedOperation);
  }
  env.psw.mask = (env.psw.mask & ~kPswAddressSpace) | uint64_t{space} << kPswAddressSpaceShift;
  psw_changed(env);
}

void set_psw_key_from_address(CpuState& env, const Instruction& in) {
  const uint8_t key = address2(env, in) >> 4 & 0xF;
  // For operand address 0x50 the key is 5, and 0x8000 >> 5 << 16 is 04000000, the bit that must be
  // on in CR3. Only the problem state depends on it.
  require_authority(env, env.cregs[3] & uint64_t{0x8000} >> key << kCr3KeyMaskShift);
  env.psw.mask = (env.psw.mask & ~kPswKey) | uint64_t{key} << s370x::kPswKeyShift;
  psw_changed(env);
}

void insert_psw_key(CpuState& env, const Instruction&) {
  require_authority(env, env.cregs[0] & kCr0ExtractionAuthority);
  // The register is fixed by the instruction. The key lands in bits 56-59 and bits 60-63 become
  // zero, so key 5 reads as 50; bits 0-55 are kept.
  env.gpr[2] = (env.gpr[2] & ~uint64_t{0xFF}) | env.psw.key() << 4;
}

// Version, CPU identification number, machine type and format.
void store_cpu_id(CpuState& env, const Instruction& in) {
  // The CPU address ends up in bits 16-31 and the machine type in bits 32-47. Processor 0 stores
  // 00000000 00010000.
  const uint64_t id = uint64_t{env.cpu_address} << 32 | kCpuMachineType << 16;
  store_aligned<uint64_t>(env, address2(env, in), id);
}

void store_cpu_address(CpuState& env, const Instruction& in) {
  store_aligned<uint16_t>(env, address2(env, in), env.cpu_address);
}

void set_clock(CpuState& env, const Instruction& in) {
  // The clock is shared by all processors, so setting it alone is not enough: the call that
  // follows makes the comparator conditions be looked at again on each of them.
  s370x::s370_tod_set(load_aligned<uint64_t>(env, address2(env, in)));
  s390_clock_changed(env);
  env.cc.set(0);
}

void store_clock(CpuState& env, const Instruction& in) {
  store<uint64_t>(env, address2(env, in), s390_tod_now());
  env.cc.set(0);
}

// Byte 0 is the epoch index, bytes 1-8 the clock, and the CPU address in bytes 12-13 makes the
// value unique among processors; the TOD programmable field follows.
void store_clock_extended(CpuState& env, const Instruction& in) {
  // The zero fill matters: it supplies the epoch index and bytes 9-11, which no line below writes.
  std::array<uint8_t, 16> bytes{};
  store_be(&bytes[1], s390_tod_now());
  store_be(&bytes[12], env.cpu_address);
  // The cast selects the two-byte store, which ends exactly at byte 15.
  store_be(&bytes[14], static_cast<uint16_t>(env.tod_programmable));
  store_bytes(env, address2(env, in), bytes);
  env.cc.set(0);
}

void set_clock_programmable_field(CpuState& env, const Instruction&) {
  // The operand is implicit in register 0. Its bits 32-47 must be zero, so 1234 is accepted and
  // 10000 is not.
  if (env.low(0) & 0xFFFF0000) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  env.tod_programmable = env.low(0) & 0xFFFF;
}

void set_clock_comparator(CpuState& env, const Instruction& in) {
  const uint64_t value = load_aligned<uint64_t>(env, address2(env, in));
  // Attached timers take over the value, as the interruption condition depends on it. Because
  // store_clock_comparator reads env.clock_comparator in either case, their setter has to keep
  // that field current.
  if (env.timers != nullptr) return env.timers->set_clock_comparator(value);
  env.clock_comparator = value;
}

void store_clock_comparator(CpuState& env, const Instruction& in) {
  store_aligned<uint64_t>(env, address2(env, in), env.clock_comparator);
}

void set_cpu_timer(CpuState& env, const Instruction& in) {
  // The CPU timer is a signed number: the cast makes a doubleword with its leftmost bit on a
  // negative value, one that has already run out.
  s390_set_cpu_timer(env, static_cast<int64_t>(load_aligned<uint64_t>(env, address2(env, in))));
}

void store_cpu_timer(CpuState& env, const Instruction& in) {
  store_aligned<uint64_t>(env, address2(env, in), s390_cpu_timer_value(env));
}

// An operand-access control of MOVE WITH OPTIONAL SPECIFICATIONS: a key in bits 0-3 and an
// address-space control in bits 8-9, each used only if its validity bit (14, 15) is on.
AccessPath optional_path(const CpuState& env, uint16_t control, uint8_t base) {
  static constexpr uint16_t kKeyValid = 0x0002;
  static constexpr uint16_t kSpaceValid = 0x0001;
  // The path that the PSW would give is the starting point, so a control of zero leaves both the
  // key and the space as for an ordinary access.
  AccessPath path = current_path(env, base);
  if (control & kKeyValid) {
    // Control 3002 has the key-validity bit on and selects key 3. The problem state must hold that
    // key in its CR3 mask, as for SPKA.
    path.key = control >> 12;
    require_authority(env, env.cregs[3] & uint64_t{0x8000} >> path.key << kCr3KeyMaskShift);
  }
  if ((control & kSpaceValid) && env.psw.has(kPswDat)) {
    // The two bits are coded as in the PSW, not as in the operand of SAC: control 0081 gives 2,
    // secondary, and 0041 gives 1, access-register mode.
    switch (control >> 6 & 3) {
      case 0:
        path.space = OperandSpace::kPrimary;
        break;
      case 1: {
        // An operand without a base register has no access register either and counts as ALET 0,
        // the primary space.
        const uint32_t alet = base == kZeroRegister ? 0 : env.aregs[base];
        // Only ALETs 0 and 1 are resolved here. Any other interrupts: with code 0x28 if one of its
        // leftmost seven bits is on, else 0x29. ALET 2 gives 0x29.
        if (alet > 1) {
          tcg_program_interrupt_exit(static_cast<ProgramCode>(alet >> 25 != 0 ? 0x28 : 0x29));
        }
        path.space = alet == 0 ? OperandSpace::kPrimary : OperandSpace::kSecondary;
        break;
      }
      case 2:
        path.space = OperandSpace::kSecondary;
        break;
      default:
        if (env.psw.has(kPswProblemState)) {
          tcg_program_interrupt_exit(ProgramCode::kPrivilegedOperation);
        }
        path.space = OperandSpace::kHome;
        break;
    }
  }
  return path;
}

// Moves up to 4096 bytes of the length in R3, which it leaves alone: condition code 3 says that
// more remain. Both operands are checked before a byte moves.
void move_with_optional_specifications(CpuState& env, const Instruction& in) {
  constexpr uint64_t kMostBytes = 4096;
  const uint32_t controls = env.low(0);
  // The left half of the word in register 0 governs the first operand, the right half the second.
  // Both are evaluated before the length is looked at, so a forbidden key interrupts even a move
  // of no bytes.
  const AccessPath target = optional_path(env, controls >> 16, in.b1);
  const AccessPath source = optional_path(env, controls & 0xFFFF, in.b2);
  // Outside the 64-bit mode the high half of R3 is not part of the length.
  const uint64_t length =
      env.psw.addressing_mode() == AddressingMode::k64 ? env.gpr[in.r3] : env.low(in.r3);
  const uint64_t count = std::min(length, kMostBytes);
  // With a length of zero neither operand is accessed, so their addresses need not be valid.
  if (count != 0) {
    const SourceField from = source_field(env, source, address2(env, in), count);
    const TargetField to = target_field(env, target, address1(env, in), count);
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
  }
  // This tests the full length, not the count: 1001 in hexadecimal moves 1000 bytes and gives 3,
  // while exactly 1000 gives 0. A program loops by advancing its own addresses and length.
  env.cc.set(length > kMostBytes ? 3 : 0);
}

// A row flagged kPrivileged is refused in the problem state before its handler runs. SPKA, IPK,
// IAC, SAC and SACF lack the flag because their authority depends on a control register or the
// operand, which the handlers test themselves.
constexpr InstructionRow kRows[] = {
    row<set_clock_programmable_field, kPrivileged>(0x0107, "SCKPF", Format::kE),
    row<set_program_mask, kControl>(0x0400, "SPM", Format::kRR),
    row<supervisor_call, kControl>(0x0A00, "SVC", Format::kI),
    row<ssm, kPrivileged>(0x8000, "SSM", Format::kS),
    row<lpsw, kPrivileged>(0x8200, "LPSW", Format::kS),
    row<load_access_multiple>(0x9A00, "LAM", Format::kRS),
    row<store_access_multiple>(0x9B00, "STAM", Format::kRS),
    row<store_then_change_system_mask<false>, kPrivileged>(0xAC00, "STNSM", Format::kSI),
    row<store_then_change_system_mask<true>, kPrivileged>(0xAD00, "STOSM", Format::kSI),
    row<monitor_call>(0xAF00, "MC", Format::kSI),
    row<store_cpu_id, kPrivileged>(0xB202, "STIDP", Format::kS),
    row<set_clock, kPrivileged>(0xB204, "SCK", Format::kS),
    row<store_clock>(0xB205, "STCK", Format::kS),
    row<set_clock_comparator, kPrivileged>(0xB206, "SCKC", Format::kS),
    row<store_clock_comparator, kPrivileged>(0xB207, "STCKC", Format::kS),
    row<set_cpu_timer, kPrivileged>(0xB208, "SPT", Format::kS),
    row<store_cpu_timer, kPrivileged>(0xB209, "STPT", Format::kS),
    row<set_psw_key_from_address, kControl>(0xB20A, "SPKA", Format::kS),
    row<insert_psw_key>(0xB20B, "IPK", Format::kS),
    row<store_cpu_address, kPrivileged>(0xB212, "STAP", Format::kS),
    row<set_address_space_control<false>, kControl>(0xB219, "SAC", Format::kS),
    row<insert_program_mask>(0xB222, "IPM", Format::kRRE),
    row<insert_address_space_control>(0xB224, "IAC", Format::kRRE),
    row<copy_access>(0xB24D, "CPYA", Format::kRRE),
    row<set_access>(0xB24E, "SAR", Format::kRRE),
    row<extract_access>(0xB24F, "EAR", Format::kRRE),
    row<store_clock_extended>(0xB278, "STCKE", Format::kS),
    row<set_address_space_control<true>, kControl>(0xB279, "SACF", Format::kS),
    row<store_clock>(0xB27C, "STCKF", Format::kS),
    row<lpswe, kPrivileged>(0xB2B2, "LPSWE", Format::kS),
    row<store_control<uint32_t>, kPrivileged>(0xB600, "STCTL", Format::kRS),
    row<load_control<uint32_t>, kPrivileged>(0xB700, "LCTL", Format::kRS),
    row<extract_psw>(0xB98D, "EPSW", Format::kRRE),
    row<store_control<uint64_t>, kPrivileged>(0xEB25, "STCTG", Format::kRSY),
    row<load_control<uint64_t>, kPrivileged>(0xEB2F, "LCTLG", Format::kRSY),
    row<load_access_multiple>(0xEB9A, "LAMY", Format::kRSY),
    row<store_access_multiple>(0xEB9B, "STAMY", Format::kRSY),
    row<move_with_optional_specifications>(0xC800, "MVCOS", Format::kSSF),
};

}  // namespace

// The new PSW is already in force when its fault is found, so the exception is made pending at the
// new address with length 0. Exiting as change_mask does would charge it to the loading
// instruction.
void s390_load_psw(CpuState& env, uint64_t mask, uint64_t address) {
  const ProgramCode code = s390_install_psw(env, mask, address);
  psw_changed(env);
  if (code != ProgramCode::kNone) make_program_interruption_pending(env, code, env.psw.address, 0);
}

void s390_purge_every_tlb(CpuState& env, const TlbPurge& purge) {
  // The processor's own TLB needs no lock; the big lock is taken only to reach the others. Without
  // services there are no others to reach.
  purge_own_tlb(env, purge);
  if (env.services != nullptr) {
    const BigLockGuard guard;
    env.services->purge_other_tlbs(env, purge);
  }
}

// Every processor shares the clock, so each comparator condition may have turned: the other
// processors' under the big lock, which SET CLOCK, being rare, can afford.
void s390_clock_changed(CpuState& env) {
  // The own comparator is rearmed first and without the lock, and also when no services are
  // attached.
  if (env.timers != nullptr) env.timers->update_ckc_timer();
  if (env.services != nullptr) {
    const BigLockGuard guard;
    env.services->rearm_other_comparators(env);
  }
}

void s390_set_cpu_timer(CpuState& env, int64_t value) {
  if (env.timers != nullptr) return env.timers->set_cpu_timer(value);
  // Without timers the value still counts down with the virtual clock, but interrupts nobody.
  const uint64_t magnitude = s370x::tod_to_ns(value < 0 ? -static_cast<uint64_t>(value) : value);
  const int64_t ns = value < 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // A negative value puts the deadline in the past, so reading the timer later still yields a
  // negative number.
  env.cpu_timer_deadline = clock_now_ns(Clock::kVirtual) + ns;
}

Rows control_rows() { return kRows; }

}  // namespace tormel::engine::s390x
