#pragma once

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/block.h"
#include "engine/target/s370x/tcg/executor_block.h"
#include "engine/target/s370x/tcg/modified_code.h"

namespace tormel::engine::s370x {

// The executor of decoded blocks (executor_block.h). REQUIRES of run(): no PER event is enabled.
class BlockExecutor : public executor::BasicBlockExecutor<S370Architecture> {
 public:
  using BasicBlockExecutor::BasicBlockExecutor;
};

}  // namespace tormel::engine::s370x

extern template class tormel::engine::s370x::executor::BasicBlockExecutor<
    tormel::engine::s370x::S370Architecture>;
