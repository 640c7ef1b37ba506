#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

#include "engine/target/s370x/condition_code.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/soft_tlb.h"

namespace tormel::engine::s370x {

class JumpCache;
class S370ChannelOps;
class S370Cpu;
struct Step;

// Bit 0 is the leftmost bit, as everywhere in the architecture.
constexpr uint64_t psw_bit(unsigned number) { return uint64_t{1} << (63 - number); }
constexpr uint32_t word_bit(unsigned number) { return uint32_t{1} << (31 - number); }

// Fields of the PSW mask word. They have their EC-format positions in BC mode too.
inline constexpr uint64_t kPswPer = psw_bit(1);
inline constexpr uint64_t kPswDat = psw_bit(5);
inline constexpr uint64_t kPswIo = psw_bit(6);
inline constexpr uint64_t kPswExternal = psw_bit(7);
inline constexpr uint64_t kPswMachineCheck = psw_bit(13);
inline constexpr uint64_t kPswWait = psw_bit(14);
inline constexpr uint64_t kPswProblemState = psw_bit(15);
inline constexpr uint64_t kPswFixedPointOverflow = psw_bit(20);
inline constexpr uint64_t kPswDecimalOverflow = psw_bit(21);
inline constexpr uint64_t kPswExponentUnderflow = psw_bit(22);
inline constexpr uint64_t kPswSignificance = psw_bit(23);
inline constexpr uint64_t kPsw64BitAddressing = psw_bit(31);
inline constexpr uint64_t kPsw31BitAddressing = psw_bit(32);
inline constexpr unsigned kPswSystemMaskShift = 56;
inline constexpr unsigned kPswKeyShift = 52;
inline constexpr unsigned kPswConditionCodeShift = 44;
inline constexpr unsigned kPswProgramMaskShift = 40;
inline constexpr uint64_t kPswKey = uint64_t{0xF} << kPswKeyShift;
inline constexpr uint64_t kPswConditionCode = uint64_t{3} << kPswConditionCodeShift;
inline constexpr uint64_t kPswProgramMask = uint64_t{0xF} << kPswProgramMaskShift;

inline constexpr uint32_t kAddressMask24 = 0x00FFFFFF;
inline constexpr uint32_t kAddressMask31 = 0x7FFFFFFF;

// Bits of CpuState::pending_int.
inline constexpr uint32_t kPendingCpuTimer = 0x008;
inline constexpr uint32_t kPendingClockComparator = 0x010;
inline constexpr uint32_t kPendingExternalCall = 0x020;
inline constexpr uint32_t kPendingEmergencySignal = 0x040;
inline constexpr uint32_t kPendingRestart = 0x080;
inline constexpr uint32_t kPendingStop = 0x100;
inline constexpr uint32_t kPendingIntervalTimer = 0x200;

inline constexpr size_t kMaxCpuAddresses = 248;

// An extra general register that always holds zero. The decoder puts it in place of a base or index
// field of 0, so that address arithmetic needs no test.
inline constexpr uint8_t kZeroRegister = 16;

struct Psw {
  uint64_t mask = 0;  // its condition-code bits are stale: see s390_cpu_get_psw_mask
  // Not kept current inside a decoded block; handlers take addresses from their Instruction.
  uint32_t address = 0;

  bool has(uint64_t bits) const { return (mask & bits) != 0; }
  uint8_t key() const { return (mask & kPswKey) >> kPswKeyShift; }
  uint8_t program_mask() const { return (mask & kPswProgramMask) >> kPswProgramMaskShift; }
};

// The interruption that the last instruction or PSW change caused, until it is delivered.
enum class PendingException : int8_t { kNone = -1, kSupervisorCall = 2, kProgram = 3 };

// Cleared by a cold reset only.
struct DataRegisters {
  std::array<uint32_t, 17> gpr{};  // 0 to 15, then kZeroRegister
  std::array<uint64_t, 16> fpr{};  // short operands occupy the left half
};

// Cleared by a cold or an initial reset.
struct ControlState {
  ConditionCode cc;
  uint32_t address_mask = kAddressMask24;  // follows the PSW's addressing mode
  uint32_t fpc = 0;
  Psw psw;
  bool ec_mode = false;
  uint8_t bc_system_mask = 0;   // BC mode: the masks of channels 0-5
  uint64_t dat_generation = 0;  // the upper half counts changes of the translation context
  uint32_t prefix = 0;
  std::array<uint32_t, 16> cregs{};

  ProgramCode int_pgm_code = ProgramCode::kNone;
  uint8_t int_pgm_ilen = 0;
  uint8_t int_svc_code = 0;
  uint8_t int_svc_ilen = 0;
  uint8_t per_code = 0;  // the events recorded for the current instruction
  uint32_t per_address = 0;

  uint64_t clock_comparator = 0;
  int64_t cpu_timer_deadline = 0;  // virtual-clock nanoseconds
};

// Cleared by every reset.
struct InterruptionState {
  PendingException exception = PendingException::kNone;
  uint32_t translation_exception_address = 0;
  // These three are guarded by the big lock.
  uint32_t pending_int = 0;
  uint16_t external_call_address = 0;
  std::bitset<kMaxCpuAddresses> emergency_signals;
};

// Host memory that holds the instructions of a decoded block.
struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// What the block executor shares with the steps it runs and with the store path.
struct RunningBlock {
  CodeRange code;
  bool code_overwritten = false;  // an instruction has stored into `code`
  int32_t budget = 0;             // instructions left until the executor looks up again
  const Step* step = nullptr;     // the last step that could raise an exception
  uint64_t context = 0;  // the DAT generation and the state word, constant between control rows
  JumpCache* jump_cache = nullptr;
};

// The state of one processor, called `env` wherever it is passed. It belongs to the processor's
// thread; others touch it only under the big lock while that thread is not executing.
struct CpuState : DataRegisters, ControlState, InterruptionState {
  RunningBlock running;
  SoftTlb tlb;

  // No reset touches the rest.
  S370Cpu* cpu = nullptr;
  S370ChannelOps* channel = nullptr;
  std::span<uint8_t> storage;       // absolute storage
  std::span<uint8_t> storage_keys;  // one for each 2 KB, shared with the channel
  uint16_t cpu_address = 0;
  uint8_t last_psw_key = 0;  // the key under which the keyed MMU indexes were filled
  bool s370_ext = false;     // admit the extension instructions
  // False keeps the TLB empty, which sends every access down its general path.
  bool fast_paths = true;

  uint32_t wrap(uint32_t address) const noexcept { return address & address_mask; }

  // The 64-bit value of the even-odd pair of general registers that starts at `even`.
  uint64_t pair(unsigned even) const noexcept { return uint64_t{gpr[even]} << 32 | gpr[even + 1]; }
  void set_pair(unsigned even, uint64_t value) noexcept {
    gpr[even] = value >> 32;
    gpr[even + 1] = value;
  }
};

}  // namespace tormel::engine::s370x
