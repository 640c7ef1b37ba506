// Storage-to-storage instructions on strings of bytes. Overlapping operands give the result of
// processing one byte at a time from left to right.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/byte_strings.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/logical.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kLongestOperand = 256;

// Replaces each byte of the first operand with combine(first byte, second byte). Returns the OR of
// the results.
template <typename Combine>
uint8_t combine_fields(CpuState& env, const Instruction& in, Combine combine) {
  const uint32_t length = in.l + 1;
  const SourceField source = source_field(env, address2(env, in), length);
  const TargetField target = target_field(env, address1(env, in), length);
  uint8_t any = 0;
  for (uint32_t i = 0; i < length; ++i) any |= target[i] = combine(target[i], source[i]);
  return any;
}

// MVC and CLC of short fields in pages that are ready for the access.
bool quick_mvc(CpuState& env, const Instruction& in) noexcept {
  const uint32_t length = in.l + 1;
  if (length > kShortField) return false;
  const uint8_t* source = cached_for_read(env, address2(env, in), length);
  if (source == nullptr) return false;
  uint8_t* target = cached_for_write(env, address1(env, in), length);
  if (target == nullptr) return false;
  const uintptr_t distance = target - source;
  if (distance < length && distance != 0) return false;
  copy_short(target, source, length);
  return true;
}

bool quick_clc(CpuState& env, const Instruction& in) noexcept {
  const uint32_t length = in.l + 1;
  if (length > kShortField) return false;
  const uint8_t* first = cached_for_read(env, address1(env, in), length);
  if (first == nullptr) return false;
  const uint8_t* second = cached_for_read(env, address2(env, in), length);
  if (second == nullptr) return false;
  env.cc.set_arithmetic(compare_short(first, second, length));
  return true;
}

void mvc(CpuState& env, const Instruction& in) {
  const uint32_t length = in.l + 1;
  if (const uint8_t* source = cached_for_read(env, address2(env, in), length)) {
    if (uint8_t* target = cached_for_write(env, address1(env, in), length)) {
      return move_host_bytes(target, source, length);
    }
  }
  combine_fields(env, in, [](uint8_t, uint8_t second) { return second; });
}

// MOVE NUMERICS and MOVE ZONES.
template <uint8_t kMovedBits>
void move_half_bytes(CpuState& env, const Instruction& in) {
  combine_fields(env, in, [](uint8_t first, uint8_t second) {
    return (first & ~kMovedBits) | (second & kMovedBits);
  });
}

template <typename Operation>
void bitwise_characters(CpuState& env, const Instruction& in) {
  env.cc.set_bitwise(combine_fields(env, in, Operation()));
}

// Programs clear storage by an EXCLUSIVE OR of a field with itself.
void xc(CpuState& env, const Instruction& in) {
  const uint32_t address = address1(env, in);
  if (address == address2(env, in)) {
    if (uint8_t* field = cached_for_write(env, address, in.l + 1)) {
      std::memset(field, 0, in.l + 1);
      return env.cc.set(0);
    }
  }
  bitwise_characters<ExclusiveOr>(env, in);
}

// Bytes behind the first difference need not be accessible.
void clc(CpuState& env, const Instruction& in) {
  const uint32_t length = in.l + 1;
  const uint32_t first = address1(env, in);
  const uint32_t second = address2(env, in);
  const uint8_t* first_bytes = cached_for_read(env, first, length);
  const uint8_t* second_bytes = cached_for_read(env, second, length);
  if (first_bytes != nullptr && second_bytes != nullptr) {
    return env.cc.set_arithmetic(length <= kShortField
                                     ? compare_short(first_bytes, second_bytes, length)
                                     : std::memcmp(first_bytes, second_bytes, length));
  }
  int difference = 0;
  for (uint32_t i = 0; i < length && difference == 0; ++i) {
    difference = load<uint8_t>(env, env.wrap(first + i));
    difference -= load<uint8_t>(env, env.wrap(second + i));
  }
  env.cc.set_arithmetic(difference);
}

void translate(CpuState& env, const Instruction& in) {
  const uint32_t table = address2(env, in);
  const TargetField field = target_field(env, address1(env, in), in.l + 1);
  if (const uint8_t* entries = cached_for_read(env, table, kLongestOperand)) {
    for (uint32_t i = 0; i < field.size(); ++i) field[i] = entries[field[i]];
    return;
  }
  // Only the entries in use must be accessible. They are all found first, because translating
  // again after a page fault would translate some bytes twice.
  std::array<const uint8_t*, kLongestOperand> entries;
  for (uint32_t i = 0; i < field.size(); ++i) {
    entries[i] = source_field(env, env.wrap(table + field[i]), 1).contiguous();
  }
  for (uint32_t i = 0; i < field.size(); ++i) field[i] = *entries[i];
}

void translate_and_test(CpuState& env, const Instruction& in) {
  const uint32_t field = address1(env, in);
  const uint32_t table = address2(env, in);
  for (uint32_t i = 0; i <= in.l; ++i) {
    const uint32_t address = env.wrap(field + i);
    const uint8_t function = load<uint8_t>(env, env.wrap(table + load<uint8_t>(env, address)));
    if (function != 0) {
      const uint32_t kept = env.psw.has(kPsw31BitAddressing) ? 0 : ~kAddressMask24;
      env.gpr[1] = (env.gpr[1] & kept) | address;
      insert_low_byte(env, 2, function);
      return env.cc.set(i == in.l ? 2 : 1);
    }
  }
  env.cc.set(0);
}

// An operand of MOVE LONG or COMPARE LOGICAL LONG. The registers follow the progress, so that the
// instruction resumes where an access exception stopped it.
class LongOperand {
 public:
  LongOperand(CpuState& env, unsigned even)
      : env_(env),
        even_(even),
        address_(env.wrap(env.gpr[even])),
        length_(env.gpr[even + 1] & kAddressMask24) {}

  uint32_t address() const { return address_; }
  uint32_t length() const { return length_; }
  uint8_t padding() const { return env_.gpr[even_ + 1] >> 24; }

  // How many bytes can be processed in one piece; padding has no limit of its own.
  uint32_t piece() const {
    return length_ == 0 ? kKeyBlockSize : std::min(length_, bytes_to_block_end(address_));
  }

  // The next `count` bytes, or null for padding.
  const uint8_t* bytes(uint32_t count) const {
    return length_ == 0 ? nullptr : source_field(env_, address_, count).contiguous();
  }

  void advance(uint32_t count) {
    count = std::min(count, length_);
    address_ = env_.wrap(address_ + count);
    length_ -= count;
    env_.gpr[even_] = address_;
    env_.gpr[even_ + 1] = (env_.gpr[even_ + 1] & ~kAddressMask24) | length_;
  }

 private:
  CpuState& env_;
  unsigned even_;
  uint32_t address_;
  uint32_t length_;
};

void mvcl(CpuState& env, const Instruction& in) {
  LongOperand target(env, in.r1);
  LongOperand source(env, in.r2);
  const uint32_t target_length = target.length();
  const uint32_t source_length = source.length();
  const uint32_t distance = env.wrap(target.address() - source.address());
  const bool destructive = distance != 0 && distance < std::min(target_length, source_length);
  while (!destructive && target.length() != 0) {
    const uint32_t count = std::min(target.piece(), source.piece());
    const uint8_t* from = source.bytes(count);
    uint8_t* to = target_field(env, target.address(), count).contiguous();
    if (from != nullptr) {
      move_host_bytes(to, from, count);
    } else {
      std::memset(to, source.padding(), count);
    }
    target.advance(count);
    source.advance(count);
  }
  // The high bits of both addresses are cleared even when nothing was moved.
  target.advance(0);
  source.advance(0);
  if (destructive) return env.cc.set(3);
  env.cc.set_comparison(target_length, source_length);
}

void clcl(CpuState& env, const Instruction& in) {
  LongOperand first(env, in.r1);
  LongOperand second(env, in.r2);
  const uint8_t padding = second.padding();
  int difference = 0;
  do {
    const uint32_t count = std::min(first.piece(), second.piece());
    const uint8_t* left = first.bytes(count);
    const uint8_t* right = second.bytes(count);
    uint32_t equal = 0;
    for (; equal < count; ++equal) {
      difference = (left ? left[equal] : padding) - (right ? right[equal] : padding);
      if (difference != 0) break;
    }
    first.advance(equal);
    second.advance(equal);
  } while (difference == 0 && (first.length() != 0 || second.length() != 0));
  env.cc.set_arithmetic(difference);
}

constexpr InstructionRow kRows[] = {
    row<mvcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0E00, "MVCL", Format::kRR),
    row<clcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0F00, "CLCL", Format::kRR),
    row<move_half_bytes<0x0F>>(0xD100, "MVN", Format::kSS),
    quick_row<mvc, quick_mvc>(0xD200, "MVC", Format::kSS),
    row<move_half_bytes<0xF0>>(0xD300, "MVZ", Format::kSS),
    row<bitwise_characters<And>>(0xD400, "NC", Format::kSS),
    quick_row<clc, quick_clc, kNoStore>(0xD500, "CLC", Format::kSS),
    row<bitwise_characters<Or>>(0xD600, "OC", Format::kSS),
    row<xc>(0xD700, "XC", Format::kSS),
    row<translate>(0xDC00, "TR", Format::kSS),
    row<translate_and_test, kNoStore>(0xDD00, "TRT", Format::kSS),
};

}  // namespace

Rows character_rows() { return kRows; }

}  // namespace tormel::engine::s370x
