#include "engine/target/s390x/tcg/block_executor.h"

#include "engine/target/s370x/tcg/executor_block_executor.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

// Bits of the state word.
constexpr uint32_t kStateAddressingMode = 0x3;  // the addressing mode, which wraps addresses
constexpr uint32_t kStateFixedPointOverflow = 0x4;
static_assert(S390Architecture::kStateDecodeFlags ==
              (kStateAddressingMode | kStateFixedPointOverflow));
constexpr uint32_t kStateAlways = 0x8;
constexpr uint32_t kStateDat = 0x10;
constexpr unsigned kStateSpaceShift = 5;  // two bits
constexpr unsigned kStateKeyShift = 8;

}  // namespace

// The whole key is part of it: a block that one key may fetch may be protected from another.
uint32_t s390_cpu_get_tb_cpu_state(const CpuState& env) {
  const uint32_t space = (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift;
  return kStateAlways | env.psw.key() << kStateKeyShift | space << kStateSpaceShift |
         (env.psw.has(kPswDat) ? kStateDat : 0) | static_cast<uint32_t>(env.psw.addressing_mode()) |
         (env.psw.has(s370x::kPswFixedPointOverflow) ? kStateFixedPointOverflow : 0);
}

uint32_t S390Architecture::state_word(const CpuState& env) {
  return s390_cpu_get_tb_cpu_state(env);
}

const uint8_t* S390Architecture::fetch_host(CpuState& env, uint64_t address) {
  return s390x::fetch_host(env, require_aligned(address, 2));
}

}  // namespace tormel::engine::s390x

template class tormel::engine::s370x::executor::BasicBlockExecutor<
    tormel::engine::s390x::S390Architecture>;
