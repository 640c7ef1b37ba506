// Instructions on strings of bytes: storage to storage with a length of up to 256, on one byte with
// an immediate, and with a long length or an ending character. Overlapping operands give the result
// of processing one byte at a time from left to right.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/byte_strings.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

using s370x::compare_short;
using s370x::copy_short;
using s370x::kShortField;
using s370x::move_host_bytes;

constexpr uint32_t kLongestOperand = 256;

// The instructions of unbounded length stop with condition code 3 after about this many bytes,
// which lets interruptions in; programs branch back to continue.
constexpr uint64_t kBytesPerExecution = 64 * 1024;
constexpr unsigned kIncomplete = 3;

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
  const uint64_t address = address1(env, in);
  if (address == address2(env, in)) {
    if (uint8_t* field = cached_for_write(env, address, in.l + 1)) {
      std::memset(field, 0, in.l + 1);
      return env.cc.set(0);
    }
  }
  bitwise_characters<std::bit_xor<>>(env, in);
}

// Bytes behind the first difference need not be accessible.
void clc(CpuState& env, const Instruction& in) {
  const uint32_t length = in.l + 1;
  const uint64_t first = address1(env, in);
  const uint64_t second = address2(env, in);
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
  const uint64_t table = address2(env, in);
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

// TRANSLATE AND TEST, or with kReverse its REVERSE form, which starts at the first operand's
// address and goes left. General register 1 receives the address of the byte whose function byte
// is not zero in the bits that the addressing mode uses; register 2 receives the function byte.
template <bool kReverse>
void translate_and_test(CpuState& env, const Instruction& in) {
  const uint64_t field = address1(env, in);
  const uint64_t table = address2(env, in);
  for (uint32_t i = 0; i <= in.l; ++i) {
    const uint64_t address = env.wrap(kReverse ? field - i : field + i);
    const uint8_t function = load<uint8_t>(env, env.wrap(table + load<uint8_t>(env, address)));
    if (function != 0) {
      env.gpr[1] = (env.gpr[1] & ~env.address_mask) | address;
      env.gpr[2] = (env.gpr[2] & ~uint64_t{0xFF}) | function;
      return env.cc.set(i == in.l ? 2 : 1);
    }
  }
  env.cc.set(0);
}

// The instructions on one byte and an immediate.
template <typename Operation>
void bitwise_immediate(CpuState& env, const Instruction& in) {
  uint8_t& byte = target_field(env, address1(env, in), 1)[0];
  const uint8_t result = Operation()(byte, static_cast<uint8_t>(in.i2));
  byte = result;
  env.cc.set_bitwise(result);
}

void compare_logical_immediate(CpuState& env, const Instruction& in) {
  env.cc.set_comparison<uint8_t>(load<uint8_t>(env, address1(env, in)), in.i2);
}

void test_under_mask(CpuState& env, const Instruction& in) {
  const auto mask = static_cast<uint8_t>(in.i2);
  const uint8_t selected = load<uint8_t>(env, address1(env, in)) & mask;
  env.cc.set(selected == 0 ? 0 : selected == mask ? 3 : 1);
}

// An operand given by an even-odd register pair: its address in the even register, its length in
// the bits of the odd one that the mask names. The registers follow the progress, so that the
// instruction resumes where an access exception stopped it.
class LongOperand {
 public:
  LongOperand(CpuState& env, unsigned even, uint64_t length_mask)
      : env_(env),
        even_(even),
        length_mask_(length_mask),
        address_(env.wrap(env.gpr[even])),
        length_(env.gpr[even + 1] & length_mask) {}

  uint64_t address() const { return address_; }
  uint64_t length() const { return length_; }

  // How many bytes can be processed in one piece, which lies in one page; padding has no limit of
  // its own.
  uint32_t piece() const {
    const uint32_t to_page_end = kKeyBlockSize - address_ % kKeyBlockSize;
    return length_ == 0 ? kKeyBlockSize : std::min<uint64_t>(length_, to_page_end);
  }

  // The next `count` bytes, or null for padding.
  const uint8_t* bytes(uint32_t count) const {
    return length_ == 0 ? nullptr : source_field(env_, address_, count).contiguous();
  }

  void advance(uint64_t count) {
    count = std::min(count, length_);
    address_ = env_.wrap(address_ + count);
    length_ -= count;
    set_address(env_, even_, address_);
    env_.gpr[even_ + 1] = (env_.gpr[even_ + 1] & ~length_mask_) | length_;
  }

 private:
  CpuState& env_;
  unsigned even_;
  uint64_t length_mask_;
  uint64_t address_;
  uint64_t length_;
};

// MOVE LONG and COMPARE LOGICAL LONG have 24-bit lengths, with the padding byte left of the
// second one's.
constexpr uint64_t kShortLength = 0xFFFFFF;

uint8_t padding_of(const CpuState& env, unsigned even) { return env.gpr[even + 1] >> 24; }

// The EXTENDED forms have 32-bit lengths, or 64-bit ones in the 64-bit mode.
uint64_t extended_length_mask(const CpuState& env) {
  return env.psw.has(kPsw64BitAddressing) ? ~uint64_t{0} : 0xFFFFFFFF;
}

// Moves until the target is full or, when `limit` is reached, with the condition code 3.
// Returns whether it completed.
bool move_long(CpuState& env, LongOperand& target, LongOperand& source, uint8_t padding,
               uint64_t limit) {
  uint64_t moved = 0;
  while (target.length() != 0) {
    if (moved >= limit) return false;
    const uint32_t count = std::min(target.piece(), source.piece());
    const uint8_t* from = source.bytes(count);
    uint8_t* to = target_field(env, target.address(), count).contiguous();
    if (from != nullptr) {
      move_host_bytes(to, from, count);
    } else {
      std::memset(to, padding, count);
    }
    target.advance(count);
    source.advance(count);
    moved += count;
  }
  return true;
}

// Compares until a difference or the end of both operands, or until `limit`. Returns the
// difference, or nothing if it stopped at the limit.
std::optional<int> compare_long(LongOperand& first, LongOperand& second, uint8_t padding,
                                uint64_t limit) {
  uint64_t compared = 0;
  while (first.length() != 0 || second.length() != 0) {
    if (compared >= limit) return std::nullopt;
    const uint32_t count = std::min(first.piece(), second.piece());
    const uint8_t* left = first.bytes(count);
    const uint8_t* right = second.bytes(count);
    uint32_t equal = 0;
    int difference = 0;
    for (; equal < count; ++equal) {
      difference = (left ? left[equal] : padding) - (right ? right[equal] : padding);
      if (difference != 0) break;
    }
    first.advance(equal);
    second.advance(equal);
    if (difference != 0) return difference;
    compared += count;
  }
  return 0;
}

void mvcl(CpuState& env, const Instruction& in) {
  LongOperand target(env, in.r1, kShortLength);
  LongOperand source(env, in.r2, kShortLength);
  const uint64_t target_length = target.length();
  const uint64_t source_length = source.length();
  const uint64_t distance = env.wrap(target.address() - source.address());
  const bool destructive = distance != 0 && distance < std::min(target_length, source_length);
  if (!destructive) move_long(env, target, source, padding_of(env, in.r2), ~uint64_t{0});
  // The leftmost bits of both addresses are cleared even when nothing was moved.
  target.advance(0);
  source.advance(0);
  if (destructive) return env.cc.set(3);
  env.cc.set_comparison(target_length, source_length);
}

void clcl(CpuState& env, const Instruction& in) {
  LongOperand first(env, in.r1, kShortLength);
  LongOperand second(env, in.r2, kShortLength);
  first.advance(0);
  second.advance(0);
  env.cc.set_arithmetic(*compare_long(first, second, padding_of(env, in.r2), ~uint64_t{0}));
}

void mvcle(CpuState& env, const Instruction& in) {
  LongOperand target(env, in.r1, extended_length_mask(env));
  LongOperand source(env, in.r3, extended_length_mask(env));
  const uint64_t target_length = target.length();
  const uint64_t source_length = source.length();
  target.advance(0);
  source.advance(0);
  if (!move_long(env, target, source, address2(env, in), kBytesPerExecution)) {
    return env.cc.set(kIncomplete);
  }
  env.cc.set_comparison(target_length, source_length);
}

void clcle(CpuState& env, const Instruction& in) {
  LongOperand first(env, in.r1, extended_length_mask(env));
  LongOperand second(env, in.r3, extended_length_mask(env));
  first.advance(0);
  second.advance(0);
  const std::optional<int> difference =
      compare_long(first, second, address2(env, in), kBytesPerExecution);
  if (!difference) return env.cc.set(kIncomplete);
  env.cc.set_arithmetic(*difference);
}

// TRANSLATE EXTENDED stops at the test byte of general register 0, untranslated.
void translate_extended(CpuState& env, const Instruction& in) {
  LongOperand field(env, in.r1, extended_length_mask(env));
  const auto test = static_cast<uint8_t>(env.gpr[0]);
  const uint64_t table = env.wrap(env.gpr[in.r2]);
  field.advance(0);
  for (uint64_t done = 0; field.length() != 0; ++done) {
    if (done == kBytesPerExecution) return env.cc.set(kIncomplete);
    uint8_t& byte = target_field(env, field.address(), 1)[0];
    if (byte == test) return env.cc.set(1);
    byte = load<uint8_t>(env, env.wrap(table + byte));
    field.advance(1);
  }
  env.cc.set(0);
}

// CHECKSUM adds the words of the second operand into the right half of R1 with an end-around carry;
// a last partial word is padded with zeros.
void checksum(CpuState& env, const Instruction& in) {
  constexpr uint32_t kWord = 4;
  LongOperand source(env, in.r2, extended_length_mask(env));
  source.advance(0);
  uint32_t sum = env.low(in.r1);
  for (uint64_t done = 0; source.length() != 0; done += kWord) {
    if (done == kBytesPerExecution) {
      env.set_low(in.r1, sum);
      return env.cc.set(kIncomplete);
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(source.length(), kWord));
    std::array<uint8_t, kWord> bytes{};
    if (const uint8_t* host = cached_for_read(env, source.address(), count)) {
      std::memcpy(bytes.data(), host, count);
    } else {
      load_bytes(env, source.address(), std::span(bytes).first(count));
    }
    const uint64_t wide = uint64_t{sum} + load_be<uint32_t>(bytes.data());
    sum = static_cast<uint32_t>(wide + (wide >> 32));
    // The sum so far goes into R1 with each step, so that an access exception loses nothing.
    env.set_low(in.r1, sum);
    source.advance(count);
  }
  env.cc.set(0);
}

// The ending character of general register 0, whose bits 32-55 must be zero.
uint8_t ending_character(const CpuState& env) {
  if ((env.gpr[0] & 0xFFFFFF00) != 0) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  return env.gpr[0];
}

uint64_t address_in(const CpuState& env, unsigned r, uint64_t offset) {
  return env.wrap(env.gpr[r] + offset);
}

void stop_both_at(CpuState& env, const Instruction& in, uint64_t offset, unsigned cc) {
  const uint64_t second = address_in(env, in.r2, offset);
  set_address(env, in.r1, address_in(env, in.r1, offset));
  set_address(env, in.r2, second);
  env.cc.set(cc);
}

// Stopping at the end of a page leaves no access exception to follow a store.
void move_string(CpuState& env, const Instruction& in) {
  const uint8_t ending = ending_character(env);
  const auto to_page_end = [&](unsigned r) {
    return kKeyBlockSize - address_in(env, r, 0) % kKeyBlockSize;
  };
  const uint64_t count = std::min(to_page_end(in.r1), to_page_end(in.r2));
  for (uint64_t i = 0; i < count; ++i) {
    const auto byte = load<uint8_t>(env, address_in(env, in.r2, i));
    store<uint8_t>(env, address_in(env, in.r1, i), byte);
    if (byte == ending) {
      set_address(env, in.r1, address_in(env, in.r1, i));
      return env.cc.set(1);
    }
  }
  stop_both_at(env, in, count, kIncomplete);
}

// The string that ends first is the low one, whatever the ending character's value.
void compare_string(CpuState& env, const Instruction& in) {
  const uint8_t ending = ending_character(env);
  for (uint64_t i = 0; i < kKeyBlockSize; ++i) {
    const auto left = load<uint8_t>(env, address_in(env, in.r1, i));
    const auto right = load<uint8_t>(env, address_in(env, in.r2, i));
    if (left != right) {
      const bool low = left == ending || (right != ending && left < right);
      return stop_both_at(env, in, i, low ? 1 : 2);
    }
    if (left == ending) return env.cc.set(0);
  }
  stop_both_at(env, in, kKeyBlockSize, kIncomplete);
}

// Searches from the address in R2 for as long as bytes lie before the address in R1.
void search_string(CpuState& env, const Instruction& in) {
  const uint8_t wanted = ending_character(env);
  const uint64_t length = env.wrap(env.gpr[in.r1] - env.gpr[in.r2]);
  for (uint64_t offset = 0; offset < length; ++offset) {
    const uint64_t address = address_in(env, in.r2, offset);
    if (offset == kKeyBlockSize) {
      set_address(env, in.r2, address);
      return env.cc.set(kIncomplete);
    }
    if (load<uint8_t>(env, address) == wanted) {
      set_address(env, in.r1, address);
      return env.cc.set(1);
    }
  }
  env.cc.set(2);
}

constexpr InstructionRow kRows[] = {
    row<move_half_bytes<0x0F>>(0xD100, "MVN", Format::kSS),
    quick_row<mvc, quick_mvc>(0xD200, "MVC", Format::kSS),
    row<move_half_bytes<0xF0>>(0xD300, "MVZ", Format::kSS),
    row<bitwise_characters<std::bit_and<>>>(0xD400, "NC", Format::kSS),
    quick_row<clc, quick_clc, kNoStore>(0xD500, "CLC", Format::kSS),
    row<bitwise_characters<std::bit_or<>>>(0xD600, "OC", Format::kSS),
    row<xc>(0xD700, "XC", Format::kSS),
    row<translate>(0xDC00, "TR", Format::kSS),
    row<translate_and_test<false>, kNoStore>(0xDD00, "TRT", Format::kSS),
    row<translate_and_test<true>, kNoStore>(0xD000, "TRTR", Format::kSS),

    row<bitwise_immediate<std::bit_and<>>>(0x9400, "NI", Format::kSI),
    row<bitwise_immediate<std::bit_and<>>>(0xEB54, "NIY", Format::kSIY),
    row<bitwise_immediate<std::bit_or<>>>(0x9600, "OI", Format::kSI),
    row<bitwise_immediate<std::bit_or<>>>(0xEB56, "OIY", Format::kSIY),
    row<bitwise_immediate<std::bit_xor<>>>(0x9700, "XI", Format::kSI),
    row<bitwise_immediate<std::bit_xor<>>>(0xEB57, "XIY", Format::kSIY),
    row<test_under_mask, kNoStore>(0x9100, "TM", Format::kSI),
    row<test_under_mask, kNoStore>(0xEB51, "TMY", Format::kSIY),
    row<compare_logical_immediate, kNoStore>(0x9500, "CLI", Format::kSI),
    row<compare_logical_immediate, kNoStore>(0xEB55, "CLIY", Format::kSIY),

    row<mvcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0E00, "MVCL", Format::kRR),
    row<clcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0F00, "CLCL", Format::kRR),
    row<mvcle, kEvenR1 | kEvenR3>(0xA800, "MVCLE", Format::kRS),
    row<clcle, kEvenR1 | kEvenR3 | kNoStore>(0xA900, "CLCLE", Format::kRS),
    row<translate_extended, kEvenR1>(0xB2A5, "TRE", Format::kRRE),
    row<checksum, kEvenR2 | kNoStore>(0xB241, "CKSM", Format::kRRE),
    row<move_string>(0xB255, "MVST", Format::kRRE),
    row<compare_string, kNoStore>(0xB25D, "CLST", Format::kRRE),
    row<search_string, kNoStore>(0xB25E, "SRST", Format::kRRE),
};

}  // namespace

Rows string_rows() { return kRows; }

}  // namespace tormel::engine::s390x
