#pragma once

#include "engine/target/s370x/tcg/code_snapshot.h"
#include "engine/target/s370x/tcg/executor_block.h"
#include "engine/target/s390x/tcg/step.h"

// The z/Architecture processor's blocks: consecutive instructions within one 4 KiB frame.
namespace tormel::engine::s390x {

// The copy of a block's bytes is the System/370 executor's: it knows nothing of addresses.
using s370x::CodeSnapshot;

struct Block : s370x::executor::BasicBlock<S390Architecture> {};

class JumpCache : public s370x::executor::BasicJumpCache<S390Architecture> {};

}  // namespace tormel::engine::s390x
