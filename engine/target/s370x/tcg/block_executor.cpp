#include "engine/target/s370x/tcg/block_executor.h"

#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/tcg/interpreter.h"
#include "engine/target/s370x/tcg/storage_access.h"
#include "engine/target/s370x/tcg/translate.h"

namespace tormel::engine::s370x {
namespace {

// Bounds the memory of the decoded blocks to some tens of megabytes.
constexpr size_t kMostSteps = 512 * 1024;

// The state word: all that decoding or the right to fetch depends on, besides the DAT generation.
constexpr uint32_t kState31Bit = 0x1;
constexpr uint32_t kStateFixedPointOverflow = 0x2;
constexpr uint32_t kStateDecodeFlags = kState31Bit | kStateFixedPointOverflow;
constexpr uint32_t kStateAlways = 0x4;
constexpr uint32_t kStateDat = 0x8;
constexpr unsigned kStateKeyShift = 4;

// The whole key is part of it: a block that one key may fetch may be protected from another.
uint32_t s370_cpu_get_tb_cpu_state(const CpuState& env) {
  return kStateAlways | env.psw.key() << kStateKeyShift | (env.psw.has(kPswDat) ? kStateDat : 0) |
         (env.psw.has(kPsw31BitAddressing) ? kState31Bit : 0) |
         (env.psw.has(kPswFixedPointOverflow) ? kStateFixedPointOverflow : 0);
}

// Logical addresses have 31 bits at most.
uint64_t block_key(uint32_t address, uint32_t absolute, uint32_t decode_flags) {
  return uint64_t{absolute} << 33 | uint64_t{decode_flags} << 31 | address;
}

}  // namespace

BlockExecutor::BlockExecutor(CpuState& env) : env_(env) { env.running.jump_cache = &jump_cache_; }

unsigned BlockExecutor::run() {
  RunningBlock& running = env_.running;
  running.context = env_.dat_generation | s370_cpu_get_tb_cpu_state(env_);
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
  return kBudget - running.budget;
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
    block = &s370_check_mapping(*block);
  }
  if (!block->code.unchanged()) {
    ++counters_.stale_blocks;
    const std::span<const uint8_t> bytes = block->code.current_bytes();
    modified_code_.block_went_stale(absolute_address(bytes.data()), bytes);
    translate(*block, absolute_address(bytes.data()));
  }
  return *block;
}

// Translates the PSW address as an instruction fetch, and finds or makes the block there.
Block& BlockExecutor::s370_check_mapping(Block& candidate) {
  ++counters_.mapping_checks;
  const uint32_t address = require_aligned(env_.psw.address, 2);
  const uint8_t* host = source_field(env_, address, 2).contiguous();
  const uint32_t decode_flags = env_.running.context & kStateDecodeFlags;

  Block* block = &candidate;
  if (block->address != address || block->decode_flags != decode_flags ||
      block->code.current_bytes().data() != host) {
    block = &blocks_[block_key(address, absolute_address(host), decode_flags)];
    block->decode_flags = decode_flags;
    if (block->steps.empty()) translate(*block, absolute_address(host));
  }
  block->verified_context = env_.running.context;
  return *block;
}

void BlockExecutor::translate(Block& block, uint32_t absolute) {
  ++counters_.translations;
  step_count_ -= block.steps.capacity();
  s370_translate_code(env_, absolute, modified_code_, block);
  step_count_ += block.steps.capacity();
  modified_code_.s370_block_record(absolute, block.code.current_bytes());
}

}  // namespace tormel::engine::s370x
