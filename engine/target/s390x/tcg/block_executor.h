#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/executor_block.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/block.h"
#include "engine/target/s390x/tcg/translate.h"

namespace tormel::engine::s390x {

// Both give the same results. The interpreter is the reference for tests and benchmarks.
enum class Executor { kBlocks, kInterpreter };

// The executor of decoded blocks (s370x/tcg/executor_block.h).
class BlockExecutor : public s370x::executor::BasicBlockExecutor<S390Architecture> {
 public:
  using BasicBlockExecutor::BasicBlockExecutor;
};

// The state word: all that decoding or the right to fetch depends on, besides the DAT generation.
uint32_t s390_cpu_get_tb_cpu_state(const CpuState& env);

}  // namespace tormel::engine::s390x

extern template class tormel::engine::s370x::executor::BasicBlockExecutor<
    tormel::engine::s390x::S390Architecture>;
