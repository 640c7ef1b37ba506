/*
 * Runs guest code as decoded blocks. run() sets up the context, asks block_at_psw for the block at
 * the PSW address and enters its first step. block_at_psw takes a candidate from the jump cache,
 * lets check_mapping confirm or replace it, and has translate decode it again if its bytes in
 * storage have changed. They share the block map, the jump cache and the step count, which
 * discard_blocks empties together.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/executor_block.h"

// The members of BasicBlockExecutor. Each processor's block_executor.cpp includes this and
// instantiates the executor once.
namespace tormel::engine::s370x::executor {

// Bounds the memory of the decoded blocks to some tens of megabytes.
inline constexpr size_t kMostSteps = 512 * 1024;

template <class Arch>
BasicBlockExecutor<Arch>::BasicBlockExecutor(State& env) : env_(env) {
  env.running.jump_cache = &jump_cache_;
  if constexpr (!Arch::kModifiedCodeOnDemand) modified_code_ = std::make_unique<ModifiedCode>();
}

template <class Arch>
unsigned BasicBlockExecutor<Arch>::run() {
  auto& running = env_.running;
  running.context = env_.dat_generation | Arch::state_word(env_);
  running.budget = kBudget;
  running.code_overwritten = false;
  // Null until a step runs, so that an exception while the block is being found is reported at the
  // PSW address instead of a step's.
  running.step = nullptr;
  try {
    Block& block = block_at_psw();
    running.code = block.code.range();
    block.steps.front().run(env_, block.steps.data());
  } catch (const ProgramException& exception) {
    if (const auto* step = running.step) {
      // Charges the instructions begun in the interrupted block: with the budget still at 2048, a
      // step whose count is 3 leaves 2045, and run returns 3.
      running.budget -= step->count;
      make_program_interruption_pending(env_, exception.code, step->in.address, step->in.length);
    } else {
      make_program_interruption_pending(env_, exception.code, env_.psw.address,
                                        Arch::kUnfetchedLength);
    }
  }
  // No access outside the run may take its operand's space from a step of it.
  running.step = nullptr;
  running.code = {};
  return kBudget - running.budget;
}

template <class Arch>
const ModifiedCode& BasicBlockExecutor<Arch>::modified_code() const {
  static const ModifiedCode kNothingMarked;
  return modified_code_ != nullptr ? *modified_code_ : kNothingMarked;
}

template <class Arch>
void BasicBlockExecutor<Arch>::discard_blocks() {
  // Cleared along with the blocks, as its entries point to them. block_at_psw discards before it
  // takes a pointer to any block.
  jump_cache_.clear();
  blocks_.clear();
  step_count_ = 0;
}

template <class Arch>
typename Arch::Block& BasicBlockExecutor<Arch>::block_at_psw() {
  if (step_count_ > kMostSteps) discard_blocks();
  Block* block = jump_cache_.at(env_.psw.address);
  if (!block->is_verified(env_.psw.address, env_.running.context)) {
    block = &check_mapping(*block);
    // Grows with the blocks, which moves its entries.
    jump_cache_.fit(blocks_.size());
    jump_cache_.at(env_.psw.address) = block;
  }
  // Checked even for a verified block: the context vouches for the mapping, not for the bytes.
  if (!block->code.unchanged()) {
    ++counters_.stale_blocks;
    const std::span<const uint8_t> bytes = block->code.current_bytes();
    const uint64_t absolute = absolute_address(bytes.data());
    if (modified_code_ == nullptr) modified_code_ = std::make_unique<ModifiedCode>();
    // Recorded before translate, which hands the marks to translate_code.
    if (markable(absolute)) modified_code_->block_went_stale(absolute, bytes);
    translate(*block, absolute);
  }
  return *block;
}

// Translates the PSW address as an instruction fetch, and finds or makes the block there.
template <class Arch>
typename Arch::Block& BasicBlockExecutor<Arch>::check_mapping(Block& candidate) {
  ++counters_.mapping_checks;
  const Address address = env_.psw.address;
  const uint8_t* host = Arch::fetch_host(env_, address);
  const uint32_t decode_flags = env_.running.context & Arch::kStateDecodeFlags;

  Block* block = &candidate;
  // A candidate with the same address, flags and host bytes only needs the new context, which
  // saves the map lookup when dat_generation has changed but the mapping has not.
  if (block->address != address || block->decode_flags != decode_flags ||
      block->code.current_bytes().data() != host) {
    // The map keeps its elements in place when it grows, so pointers held by steps and by the jump
    // cache stay valid.
    block = &blocks_[{address, absolute_address(host), decode_flags}];
    block->decode_flags = decode_flags;
    if (block->steps.empty()) translate(*block, absolute_address(host));
  }
  block->verified_context = env_.running.context;
  return *block;
}

template <class Arch>
void BasicBlockExecutor<Arch>::translate(Block& block, uint64_t absolute) {
  ++counters_.translations;
  // Takes off the old steps before adding the new, so that decoding in place does not count a
  // block twice.
  step_count_ -= block.steps.capacity();
  Arch::translate_code(env_, absolute, modified_code(), block);
  step_count_ += block.steps.capacity();
  if (modified_code_ != nullptr && markable(absolute)) {
    modified_code_->s370_block_record(absolute, block.code.current_bytes());
  }
}

}  // namespace tormel::engine::s370x::executor
