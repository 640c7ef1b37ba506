#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x::extension {

// The instructions on strings of any length stop with condition code 3 after this many characters,
// which lets interruptions in; programs branch back to continue.
inline constexpr unsigned kCharactersPerExecution = 4096;
inline constexpr unsigned kIncomplete = 3;

// An operand given by an even-odd register pair: its address and its 32-bit length. The registers
// follow the progress, so that the instruction resumes where an access exception stopped it.
class CountedOperand {
 public:
  CountedOperand(CpuState& env, unsigned even)
      : env_(env), even_(even), address_(env.wrap(env.gpr[even])), length_(env.gpr[even + 1]) {}

  uint32_t address() const { return address_; }
  uint32_t length() const { return length_; }

  template <typename T>
  T peek(uint32_t offset = 0) const {
    return load<T>(env_, env_.wrap(address_ + offset));
  }

  // An exhausted operand is extended with the padding character, and does not advance.
  template <typename T>
  T peek_or(T padding) const {
    return length_ == 0 ? padding : peek<T>();
  }

  // REQUIRES: count <= length(), or length() is 0.
  void advance(uint32_t count) {
    if (length_ == 0) count = 0;
    env_.gpr[even_] = address_ = env_.wrap(address_ + count);
    env_.gpr[even_ + 1] = length_ -= count;
  }

 private:
  CpuState& env_;
  unsigned even_;
  uint32_t address_;
  uint32_t length_;
};

}  // namespace tormel::engine::s370x::extension
