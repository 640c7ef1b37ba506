#include "engine/target/s390x/tcg/block_executor.h"

#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

// Bounds the memory of the decoded blocks to some tens of megabytes.
constexpr size_t kMostSteps = 512 * 1024;

// Bits of the state word.
constexpr uint32_t kStateAddressingMode = 0x3;  // the addressing mode, which wraps addresses
constexpr uint32_t kStateFixedPointOverflow = 0x4;
constexpr uint32_t kStateDecodeFlags = kStateAddressingMode | kStateFixedPointOverflow;
constexpr uint32_t kStateAlways = 0x8;
constexpr uint32_t kStateDat = 0x10;
constexpr unsigned kStateSpaceShift = 5;  // two bits
constexpr unsigned kStateKeyShift = 8;

}  // namespace

// The whole key is part of it: a block that one key may fetch may be protected from another.
uint32_t s390_cpu_get_tb_cpu_state(const CpuState& env) {
  const uint32_t space = (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift;
  return kStateAlways | env.psw.key() << kStateKeyShift | space << kStateSpaceShift |
         (env.psw.has(kPswDat) ? kStateDat : 0) |
         static_cast<uint32_t>(env.psw.addressing_mode()) |
         (env.psw.has(s370x::kPswFixedPointOverflow) ? kStateFixedPointOverflow : 0);
}

BlockExecutor::BlockExecutor(CpuState& env) : env_(env) { env.running.jump_cache = &jump_cache_; }

unsigned BlockExecutor::run() {
  RunningBlock& running = env_.running;
  running.context = env_.dat_generation | s390_cpu_get_tb_cpu_state(env_);
  running.budget = kBudget;
  running.code_overwritten = false;
  running.step = nullptr;
  try {
    Block& block = block_at_psw();
    running.code = block.code.range();
    block.steps.front().run(env_, block.steps.data());
  } catch (const ProgramException& exception) {
    if (const Step* step = running.step) {
      running.budget -= step->count;
      make_program_interruption_pending(env_, exception.code, step->in.address, step->in.length);
    } else {
      make_program_interruption_pending(env_, exception.code, env_.psw.address, kUnfetchedLength);
    }
  }
  // No access outside the run may take its operand's space from a step of it.
  running.step = nullptr;
  running.code = {};
  return kBudget - running.budget;
}

const ModifiedCode& BlockExecutor::modified_code() const {
  static const ModifiedCode kNothingMarked;
  return modified_code_ != nullptr ? *modified_code_ : kNothingMarked;
}

void BlockExecutor::discard_blocks() {
  jump_cache_.clear();
  blocks_.clear();
  step_count_ = 0;
}

Block& BlockExecutor::block_at_psw() {
  if (step_count_ > kMostSteps) discard_blocks();
  Block*& block = jump_cache_.at(env_.psw.address);
  if (!block->is_verified(env_.psw.address, env_.running.context)) {
    block = &check_mapping(*block);
  }
  if (!block->code.unchanged()) {
    ++counters_.stale_blocks;
    const std::span<const uint8_t> bytes = block->code.current_bytes();
    const uint64_t absolute = absolute_address(bytes.data());
    if (modified_code_ == nullptr) modified_code_ = std::make_unique<ModifiedCode>();
    if (markable(absolute)) modified_code_->block_went_stale(absolute, bytes);
    translate(*block, absolute);
  }
  return *block;
}

// Translates the PSW address as an instruction fetch, and finds or makes the block there.
Block& BlockExecutor::check_mapping(Block& candidate) {
  ++counters_.mapping_checks;
  const uint64_t address = require_aligned(env_.psw.address, 2);
  const uint8_t* host = fetch_host(env_, address);
  const uint32_t decode_flags = env_.running.context & kStateDecodeFlags;

  Block* block = &candidate;
  if (block->address != address || block->decode_flags != decode_flags ||
      block->code.current_bytes().data() != host) {
    block = &blocks_[{address, absolute_address(host), decode_flags}];
    block->decode_flags = decode_flags;
    if (block->steps.empty()) translate(*block, absolute_address(host));
  }
  block->verified_context = env_.running.context;
  return *block;
}

void BlockExecutor::translate(Block& block, uint64_t absolute) {
  ++counters_.translations;
  step_count_ -= block.steps.capacity();
  s390_translate_code(env_, absolute, modified_code(), block);
  step_count_ += block.steps.capacity();
  if (modified_code_ != nullptr && markable(absolute)) {
    modified_code_->s370_block_record(absolute, block.code.current_bytes());
  }
}

}  // namespace tormel::engine::s390x
