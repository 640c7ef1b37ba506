#include "engine/target/s370x/tcg/block_executor.h"

#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/tcg/executor_block_executor.h"
#include "engine/target/s370x/tcg/interpreter.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x {
namespace {

// The state word: all that decoding or the right to fetch depends on, besides the DAT generation.
constexpr uint32_t kState31Bit = 0x1;
constexpr uint32_t kStateFixedPointOverflow = 0x2;
static_assert(S370Architecture::kStateDecodeFlags == (kState31Bit | kStateFixedPointOverflow));
constexpr uint32_t kStateAlways = 0x4;
constexpr uint32_t kStateDat = 0x8;
constexpr unsigned kStateKeyShift = 4;

}  // namespace

// The whole key is part of it: a block that one key may fetch may be protected from another.
uint32_t S370Architecture::state_word(const CpuState& env) {
  return kStateAlways | env.psw.key() << kStateKeyShift | (env.psw.has(kPswDat) ? kStateDat : 0) |
         (env.psw.has(kPsw31BitAddressing) ? kState31Bit : 0) |
         (env.psw.has(kPswFixedPointOverflow) ? kStateFixedPointOverflow : 0);
}

const uint8_t* S370Architecture::fetch_host(CpuState& env, uint32_t address) {
  return source_field(env, require_aligned(address, 2), 2).contiguous();
}

}  // namespace tormel::engine::s370x

template class tormel::engine::s370x::executor::BasicBlockExecutor<
    tormel::engine::s370x::S370Architecture>;
