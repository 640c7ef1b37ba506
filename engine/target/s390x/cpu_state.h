#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <span>

#include "engine/target/s370x/condition_code.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s390x/tcg/soft_tlb.h"

// The state of a z/Architecture processor. The PSW mask word has the same bits where the System/370
// EC format has them, so the System/370 names of the mask fields serve both.
namespace tormel::engine::s390x {

class JumpCache;
class S390Timers;
class SystemServices;
class S390Cpu;
struct Instruction;
struct Step;

using s370x::CodeRange;
using s370x::ConditionCode;
using s370x::PendingException;
using s370x::ProgramException;
using s370x::ProgramCode;
using s370x::psw_bit;

using s370x::kPsw31BitAddressing;
using s370x::kPsw64BitAddressing;
using s370x::kPswConditionCode;
using s370x::kPswConditionCodeShift;
using s370x::kPswDat;
using s370x::kPswExternal;
using s370x::kPswIo;
using s370x::kPswKey;
using s370x::kPswKeyShift;
using s370x::kPswMachineCheck;
using s370x::kPswPer;
using s370x::kPswProblemState;
using s370x::kPswProgramMask;
using s370x::kPswProgramMaskShift;
using s370x::kPswWait;

inline constexpr unsigned kPswAddressSpaceShift = 46;  // bits 16-17
inline constexpr uint64_t kPswAddressSpace = uint64_t{3} << kPswAddressSpaceShift;
inline constexpr uint64_t kPswAddressingMode = kPsw64BitAddressing | kPsw31BitAddressing;

inline constexpr uint64_t kAddressMask24 = 0x0000000000FFFFFF;
inline constexpr uint64_t kAddressMask31 = 0x000000007FFFFFFF;
inline constexpr uint64_t kAddressMask64 = ~uint64_t{0};

// The prefix area is two 4 KiB frames, and the prefix register names it to the frame pair.
inline constexpr uint32_t kPrefixAreaSize = 8192;
inline constexpr uint32_t kPrefixMask = 0x7FFFE000;

// Storage keys belong to 4 KiB frames.
inline constexpr uint32_t kKeyBlockSize = 4096;

inline constexpr size_t kMaxCpuAddresses = 248;

// Bits of CpuState::pending_int; the System/370 processor uses the same ones.
using s370x::kPendingClockComparator;
using s370x::kPendingCpuTimer;
using s370x::kPendingEmergencySignal;
using s370x::kPendingExternalCall;
using s370x::kPendingRestart;
using s370x::kPendingStop;
inline constexpr uint32_t kPendingServiceSignal = 0x400;

// An extra general register that always holds zero, as in the System/370 processor.
inline constexpr uint8_t kZeroRegister = s370x::kZeroRegister;

enum class AddressingMode : uint8_t { k24, k31, k64 };

struct Psw {
  uint64_t mask = 0;  // its condition-code bits are stale: see s390_psw_mask
  uint64_t address = 0;

  bool has(uint64_t bits) const { return (mask & bits) != 0; }
  uint8_t key() const { return (mask & kPswKey) >> kPswKeyShift; }
  uint8_t program_mask() const { return (mask & kPswProgramMask) >> kPswProgramMaskShift; }
  AddressingMode addressing_mode() const {
    if (has(kPsw64BitAddressing)) return AddressingMode::k64;
    return has(kPsw31BitAddressing) ? AddressingMode::k31 : AddressingMode::k24;
  }
};

// Cleared by a clear reset only.
struct DataRegisters {
  std::array<uint64_t, 17> gpr{};  // 0 to 15, then kZeroRegister
  std::array<uint32_t, 16> aregs{};
  std::array<uint64_t, 16> fpr{};
};

// Cleared by a clear reset or an initial CPU reset, which then sets the control registers' initial
// values.
struct ControlState {
  ConditionCode cc;
  Psw psw;
  uint64_t address_mask = kAddressMask24;  // follows the PSW's addressing mode
  uint32_t fpc = 0;
  uint32_t prefix = 0;
  uint32_t tod_programmable = 0;
  std::array<uint64_t, 16> cregs{};
  uint64_t clock_comparator = 0;
  int64_t cpu_timer_deadline = 0;  // virtual-clock nanoseconds: see s390_cpu_timer_value
};

// Cleared by every reset.
struct InterruptionState {
  // The interruption that the last instruction or PSW change caused, until it is delivered.
  PendingException exception = PendingException::kNone;
  ProgramCode int_pgm_code = ProgramCode::kNone;
  uint8_t int_pgm_ilen = 0;
  uint8_t int_svc_ilen = 0;
  uint8_t int_svc_code = 0;
  uint64_t translation_exception_id = 0;
  // These two are guarded by the big lock.
  uint16_t external_call_address = 0;
  std::bitset<kMaxCpuAddresses> emergency_signals;
};

enum class ResetType {
  kCpu,         // pending interruptions and buffered translations go; the rest stays
  kInitialCpu,  // also the PSW, prefix, timers, FPC and control registers
  kClear,       // also the general, access and floating-point registers
};

// What the block executor shares with the steps it runs and with the store path.
struct RunningBlock {
  CodeRange code;
  bool code_overwritten = false;  // an instruction has stored into `code`
  int32_t budget = 0;             // instructions left until the executor looks up again
  const Step* step = nullptr;     // the last step that could raise an exception or touch storage
  uint64_t context = 0;  // the DAT generation and the state word, constant between control rows
  JumpCache* jump_cache = nullptr;
  // The instruction the interpreter is running, whose operands the access-register mode looks at.
  const Instruction* instruction = nullptr;
};

// The state of one processor, called `env` wherever it is passed. It belongs to the processor's
// thread; others touch it only under the big lock while that thread is not executing.
struct CpuState : DataRegisters, ControlState, InterruptionState {
  // Cleared by every reset. The processor's own timers raise and withdraw their bits without the
  // big lock; every other bit changes under it.
  std::atomic<uint32_t> pending_int = 0;
  // No reset touches the rest.
  RunningBlock running;
  SoftTlb tlb;
  S390Cpu* cpu = nullptr;
  // The machine around the processor and its timers; tests may run without either.
  SystemServices* services = nullptr;
  S390Timers* timers = nullptr;
  std::span<uint8_t> storage;       // absolute storage
  std::span<uint8_t> storage_keys;  // one for each kKeyBlockSize, shared with the channel
  uint16_t cpu_address = 0;
  uint8_t last_psw_key = 0;     // the key under which the keyed MMU indexes were filled
  uint64_t dat_generation = 0;  // the upper half counts changes of the translation context
  // False keeps the TLB empty, which sends every access down its general path.
  bool fast_paths = true;

  uint64_t wrap(uint64_t address) const noexcept { return address & address_mask; }

  // The right half of a general register, where 32-bit instructions work.
  uint32_t low(unsigned r) const noexcept { return static_cast<uint32_t>(gpr[r]); }
  void set_low(unsigned r, uint32_t value) noexcept {
    gpr[r] = (gpr[r] & 0xFFFFFFFF00000000) | value;
  }
  uint32_t high(unsigned r) const noexcept { return gpr[r] >> 32; }
  void set_high(unsigned r, uint32_t value) noexcept {
    gpr[r] = uint64_t{value} << 32 | static_cast<uint32_t>(gpr[r]);
  }
};

// Leaves the processor's state as the reset of `type` defines it. Storage and its keys are the
// machine's to clear.
void s390_cpu_state_reset(CpuState& env, ResetType type);

// Prefixing: real addresses 0-8191 and the prefix area trade places.
uint64_t s390_real_to_absolute(const CpuState& env, uint64_t real);
uint64_t s390_absolute_to_real(const CpuState& env, uint64_t absolute);

// SET PREFIX: the operand's bits 33-50 name the new frame pair. kAddressing, leaving the prefix
// as it was, when the pair lies beyond storage.
ProgramCode s390_set_prefix(CpuState& env, uint32_t operand);

}  // namespace tormel::engine::s390x
