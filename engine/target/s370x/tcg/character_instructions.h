#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/byte_strings.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The instructions on strings of bytes that both processors share, as templates over the
// processor's state and instruction. Each processor's namespace provides, found by
// argument-dependent lookup, its storage access (address1, address2, source_field, target_field,
// cached_for_read, cached_for_write, load, store, load_bytes), set_address(env, r, address), which
// leaves an address in a register the way LOAD ADDRESS does, and bytes_to_block_end(env, address),
// how many bytes from `address` share its storage key.
//
// Overlapping operands give the result of processing one byte at a time from left to right.
namespace tormel::engine::character_instructions {

using s370x::ProgramCode;
using s370x::tcg_program_interrupt_exit;

inline constexpr uint32_t kLongestOperand = 256;

// The string instructions with an ending character stop with condition code 3 after this many
// bytes, which lets interruptions in; programs branch back to continue.
inline constexpr uint32_t kBytesPerStringExecution = 4096;
inline constexpr unsigned kIncomplete = 3;

template <class Env>
using Register = std::remove_cvref_t<decltype(std::declval<Env&>().gpr[0])>;

// Replaces each byte of the first operand with combine(first byte, second byte). Returns the OR of
// the results.
template <class Env, class In, typename Combine>
inline uint8_t combine_fields(Env& env, const In& in, Combine combine) {
  const uint32_t length = in.l + 1;
  const auto source = source_field(env, address2(env, in), length);
  const auto target = target_field(env, address1(env, in), length);
  uint8_t any = 0;
  for (uint32_t i = 0; i < length; ++i) any |= target[i] = combine(target[i], source[i]);
  return any;
}

// MVC and CLC of short fields in pages that are ready for the access. The handlers are declared
// inline so that the executor's step functions hold them whole, as they hold file-local ones.
template <class Env, class In>
inline bool quick_mvc(Env& env, const In& in) noexcept {
  const uint32_t length = in.l + 1;
  if (length > s370x::kShortField) return false;
  const uint8_t* source = cached_for_read(env, address2(env, in), length);
  if (source == nullptr) return false;
  uint8_t* target = cached_for_write(env, address1(env, in), length);
  if (target == nullptr) return false;
  const uintptr_t distance = target - source;
  if (distance < length && distance != 0) return false;
  s370x::copy_short(target, source, length);
  return true;
}

template <class Env, class In>
inline bool quick_clc(Env& env, const In& in) noexcept {
  const uint32_t length = in.l + 1;
  if (length > s370x::kShortField) return false;
  const uint8_t* first = cached_for_read(env, address1(env, in), length);
  if (first == nullptr) return false;
  const uint8_t* second = cached_for_read(env, address2(env, in), length);
  if (second == nullptr) return false;
  env.cc.set_arithmetic(s370x::compare_short(first, second, length));
  return true;
}

template <class Env, class In>
inline void mvc(Env& env, const In& in) {
  const uint32_t length = in.l + 1;
  if (const uint8_t* source = cached_for_read(env, address2(env, in), length)) {
    if (uint8_t* target = cached_for_write(env, address1(env, in), length)) {
      return s370x::move_host_bytes(target, source, length);
    }
  }
  combine_fields(env, in, [](uint8_t, uint8_t second) { return second; });
}

// MOVE NUMERICS and MOVE ZONES.
template <uint8_t kMovedBits, class Env, class In>
inline void move_half_bytes(Env& env, const In& in) {
  combine_fields(env, in, [](uint8_t first, uint8_t second) {
    return (first & ~kMovedBits) | (second & kMovedBits);
  });
}

template <typename Operation, class Env, class In>
inline void bitwise_characters(Env& env, const In& in) {
  env.cc.set_bitwise(combine_fields(env, in, Operation()));
}

// Programs clear storage by an EXCLUSIVE OR of a field with itself.
template <class Env, class In>
inline void xc(Env& env, const In& in) {
  const auto address = address1(env, in);
  if (address == address2(env, in)) {
    if (uint8_t* field = cached_for_write(env, address, in.l + 1)) {
      std::memset(field, 0, in.l + 1);
      return env.cc.set(0);
    }
  }
  bitwise_characters<std::bit_xor<>>(env, in);
}

// Bytes behind the first difference need not be accessible.
template <class Env, class In>
inline void clc(Env& env, const In& in) {
  const uint32_t length = in.l + 1;
  const auto first = address1(env, in);
  const auto second = address2(env, in);
  const uint8_t* first_bytes = cached_for_read(env, first, length);
  const uint8_t* second_bytes = cached_for_read(env, second, length);
  if (first_bytes != nullptr && second_bytes != nullptr) {
    return env.cc.set_arithmetic(length <= s370x::kShortField
                                     ? s370x::compare_short(first_bytes, second_bytes, length)
                                     : std::memcmp(first_bytes, second_bytes, length));
  }
  int difference = 0;
  for (uint32_t i = 0; i < length && difference == 0; ++i) {
    difference = load<uint8_t>(env, env.wrap(first + i));
    difference -= load<uint8_t>(env, env.wrap(second + i));
  }
  env.cc.set_arithmetic(difference);
}

template <class Env, class In>
inline void translate(Env& env, const In& in) {
  const auto table = address2(env, in);
  const auto field = target_field(env, address1(env, in), in.l + 1);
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

// Puts the address of a byte that an instruction found into general register 1: in the 24-bit
// mode its rightmost 24 bits, the bits left of them unchanged; in the 31-bit mode the right word,
// whose leftmost bit becomes zero; in the 64-bit mode the whole register.
template <class Env>
void insert_found_address(Env& env, uint64_t address) noexcept {
  using Word = Register<Env>;
  constexpr Word kAddress24 = 0x00FFFFFF;
  const Word replaced = env.address_mask == kAddress24
                            ? kAddress24
                            : static_cast<Word>(env.address_mask | 0xFFFFFFFF);
  env.gpr[1] = (env.gpr[1] & ~replaced) | static_cast<Word>(address);
}

// TRANSLATE AND TEST, or with kReverse its REVERSE form, which starts at the first operand's
// address and goes left. General register 2 receives the function byte that is not zero.
template <bool kReverse, class Env, class In>
inline void translate_and_test(Env& env, const In& in) {
  const auto field = address1(env, in);
  const auto table = address2(env, in);
  for (uint32_t i = 0; i <= in.l; ++i) {
    const auto address = env.wrap(kReverse ? field - i : field + i);
    const uint8_t function = load<uint8_t>(env, env.wrap(table + load<uint8_t>(env, address)));
    if (function != 0) {
      insert_found_address(env, address);
      env.gpr[2] = (env.gpr[2] >> 8 << 8) | function;
      return env.cc.set(i == in.l ? 2 : 1);
    }
  }
  env.cc.set(0);
}

// The instructions on one byte and an immediate.
template <typename Operation, class Env, class In>
inline void bitwise_immediate(Env& env, const In& in) {
  uint8_t& byte = target_field(env, address1(env, in), 1)[0];
  const uint8_t result = Operation()(byte, static_cast<uint8_t>(in.i2));
  byte = result;
  env.cc.set_bitwise(result);
}

template <class Env, class In>
inline void compare_logical_immediate(Env& env, const In& in) {
  env.cc.template set_comparison<uint8_t>(load<uint8_t>(env, address1(env, in)),
                                          static_cast<uint8_t>(in.i2));
}

template <class Env, class In>
inline void test_under_mask(Env& env, const In& in) {
  const auto mask = static_cast<uint8_t>(in.i2);
  const uint8_t selected = load<uint8_t>(env, address1(env, in)) & mask;
  env.cc.set(selected == 0 ? 0 : selected == mask ? 3 : 1);
}

// An operand given by an even-odd register pair: its address in the even register, its length in
// the bits of the odd one that the mask names. The registers follow the progress, so that the
// instruction resumes where an access exception stopped it.
template <class Env>
class LongOperand {
 public:
  using Address = decltype(std::declval<const Env&>().wrap(0));

  LongOperand(Env& env, unsigned even, uint64_t length_mask)
      : env_(env),
        even_(even),
        length_mask_(length_mask),
        address_(env.wrap(env.gpr[even])),
        length_(env.gpr[even + 1] & length_mask) {}

  Address address() const { return address_; }
  uint64_t length() const { return length_; }
  Address address_at(uint64_t offset) const { return env_.wrap(address_ + offset); }

  // How many bytes can be processed in one piece, which has one storage key; padding has no limit
  // of its own.
  uint32_t piece() const {
    if (length_ == 0) return bytes_to_block_end(env_, 0);  // a whole block
    return std::min<uint64_t>(length_, bytes_to_block_end(env_, address_));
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
  Env& env_;
  unsigned even_;
  uint64_t length_mask_;
  Address address_;
  uint64_t length_;
};

// MOVE LONG and COMPARE LOGICAL LONG have 24-bit lengths, with the padding byte left of the
// second one's.
inline constexpr uint64_t kShortLength = 0xFFFFFF;

template <class Env>
uint8_t padding_of(const Env& env, unsigned even) {
  return env.gpr[even + 1] >> 24;
}

// Moves until the target is full or, when `limit` is reached, with the condition code 3.
// Returns whether it completed.
template <class Env>
bool move_long(Env& env, LongOperand<Env>& target, LongOperand<Env>& source, uint8_t padding,
               uint64_t limit) {
  uint64_t moved = 0;
  while (target.length() != 0) {
    if (moved >= limit) return false;
    const uint32_t count = std::min(target.piece(), source.piece());
    const uint8_t* from = source.bytes(count);
    uint8_t* to = target_field(env, target.address(), count).contiguous();
    if (from != nullptr) {
      s370x::move_host_bytes(to, from, count);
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
template <class Env>
std::optional<int> compare_long(LongOperand<Env>& first, LongOperand<Env>& second, uint8_t padding,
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

template <class Env, class In>
void mvcl(Env& env, const In& in) {
  LongOperand<Env> target(env, in.r1, kShortLength);
  LongOperand<Env> source(env, in.r2, kShortLength);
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

template <class Env, class In>
void clcl(Env& env, const In& in) {
  LongOperand<Env> first(env, in.r1, kShortLength);
  LongOperand<Env> second(env, in.r2, kShortLength);
  first.advance(0);
  second.advance(0);
  env.cc.set_arithmetic(*compare_long(first, second, padding_of(env, in.r2), ~uint64_t{0}));
}

// The EXTENDED and UNICODE forms and CHECKSUM have 32-bit lengths, or 64-bit ones in the 64-bit
// mode.
template <class Env>
uint64_t extended_length_mask(const Env& env) noexcept {
  return static_cast<Register<Env>>(env.address_mask | 0xFFFFFFFF);
}

// The operands of the UNICODE forms hold whole two-byte characters.
template <typename Character, class Env>
LongOperand<Env> whole_characters(Env& env, unsigned even) {
  LongOperand<Env> operand(env, even, extended_length_mask(env));
  if (operand.length() % sizeof(Character) != 0) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  return operand;
}

// Moves or compares the two-byte characters one at a time, which keeps each whole where an
// operand is exhausted or an access exception stops the instruction.
template <typename Character, class Env>
bool move_characters(Env& env, LongOperand<Env>& target, LongOperand<Env>& source,
                     Character padding, uint64_t limit) {
  for (uint64_t moved = 0; target.length() != 0; moved += sizeof(Character)) {
    if (moved >= limit) return false;
    const Character character =
        source.length() == 0 ? padding : load<Character>(env, source.address());
    store<Character>(env, target.address(), character);
    target.advance(sizeof(Character));
    source.advance(sizeof(Character));
  }
  return true;
}

template <typename Character, class Env>
std::optional<int> compare_characters(Env& env, LongOperand<Env>& first, LongOperand<Env>& second,
                                      Character padding, uint64_t limit) {
  for (uint64_t compared = 0; first.length() != 0 || second.length() != 0;
       compared += sizeof(Character)) {
    if (compared >= limit) return std::nullopt;
    const Character left = first.length() == 0 ? padding : load<Character>(env, first.address());
    const Character right = second.length() == 0 ? padding : load<Character>(env, second.address());
    if (left != right) return left < right ? -1 : 1;
    first.advance(sizeof(Character));
    second.advance(sizeof(Character));
  }
  return 0;
}

// MOVE LONG EXTENDED, or on two-byte characters MOVE LONG UNICODE: the padding character is the
// rightmost bits of the second-operand address, and the instruction stops with condition code 3
// after kCharactersPerExecution characters, to be branched back on.
template <typename Character, uint64_t kCharactersPerExecution, class Env, class In>
inline void move_long_extended(Env& env, const In& in) {
  LongOperand<Env> target = whole_characters<Character>(env, in.r1);
  LongOperand<Env> source = whole_characters<Character>(env, in.r3);
  const uint64_t target_length = target.length();
  const uint64_t source_length = source.length();
  // The leftmost bits of both addresses are cleared even when nothing is moved.
  target.advance(0);
  source.advance(0);
  const auto padding = static_cast<Character>(address2(env, in));
  constexpr uint64_t kLimit = kCharactersPerExecution * sizeof(Character);
  bool complete = false;
  if constexpr (sizeof(Character) == 1) {
    complete = move_long(env, target, source, padding, kLimit);
  } else {
    complete = move_characters(env, target, source, padding, kLimit);
  }
  if (!complete) return env.cc.set(kIncomplete);
  env.cc.set_comparison(target_length, source_length);
}

template <typename Character, uint64_t kCharactersPerExecution, class Env, class In>
inline void compare_long_extended(Env& env, const In& in) {
  LongOperand<Env> first = whole_characters<Character>(env, in.r1);
  LongOperand<Env> second = whole_characters<Character>(env, in.r3);
  first.advance(0);
  second.advance(0);
  const auto padding = static_cast<Character>(address2(env, in));
  constexpr uint64_t kLimit = kCharactersPerExecution * sizeof(Character);
  std::optional<int> difference;
  if constexpr (sizeof(Character) == 1) {
    difference = compare_long(first, second, padding, kLimit);
  } else {
    difference = compare_characters(env, first, second, padding, kLimit);
  }
  if (!difference) return env.cc.set(kIncomplete);
  env.cc.set_arithmetic(*difference);
}

// CHECKSUM adds the words of the second operand into the right word of R1 with an end-around
// carry; a last partial word is padded with zeros on the right. It stops with condition code 3
// after kBytesPerExecution bytes.
template <uint64_t kBytesPerExecution, class Env, class In>
inline void checksum(Env& env, const In& in) {
  using Word = Register<Env>;
  constexpr uint32_t kWord = 4;
  LongOperand<Env> source(env, in.r2, extended_length_mask(env));
  source.advance(0);
  uint32_t sum = static_cast<uint32_t>(env.gpr[in.r1]);
  for (uint64_t done = 0; source.length() != 0; done += kWord) {
    if (done >= kBytesPerExecution) return env.cc.set(kIncomplete);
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
    env.gpr[in.r1] = static_cast<Word>(env.gpr[in.r1] & ~Word{0xFFFFFFFF}) | sum;
    source.advance(count);
  }
  env.cc.set(0);
}

// The character of general register 0 that ends or is searched for; the bits of the register's
// right word left of it must be zero.
template <typename Character, class Env>
Character specified_character(const Env& env) {
  if ((env.gpr[0] & 0xFFFFFFFF) > std::numeric_limits<Character>::max()) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  return static_cast<Character>(env.gpr[0]);
}

template <class Env>
auto address_in(const Env& env, unsigned r, uint64_t offset) {
  return env.wrap(env.gpr[r] + offset);
}

template <class Env, class In>
void stop_both_at(Env& env, const In& in, uint64_t offset, unsigned cc) {
  const auto second = address_in(env, in.r2, offset);
  set_address(env, in.r1, address_in(env, in.r1, offset));
  set_address(env, in.r2, second);
  env.cc.set(cc);
}

// Stopping where a storage key ends leaves no access exception to follow a store.
template <class Env, class In>
void move_string(Env& env, const In& in) {
  const auto ending = specified_character<uint8_t>(env);
  const uint64_t count = std::min<uint64_t>(bytes_to_block_end(env, address_in(env, in.r1, 0)),
                                            bytes_to_block_end(env, address_in(env, in.r2, 0)));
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
template <class Env, class In>
void compare_string(Env& env, const In& in) {
  const auto ending = specified_character<uint8_t>(env);
  for (uint32_t i = 0; i < kBytesPerStringExecution; ++i) {
    const auto left = load<uint8_t>(env, address_in(env, in.r1, i));
    const auto right = load<uint8_t>(env, address_in(env, in.r2, i));
    if (left != right) {
      const bool low = left == ending || (right != ending && left < right);
      return stop_both_at(env, in, i, low ? 1 : 2);
    }
    if (left == ending) return env.cc.set(0);
  }
  stop_both_at(env, in, kBytesPerStringExecution, kIncomplete);
}

// Searches from the address in R2 for as long as characters start before the address in R1.
template <typename Character, class Env, class In>
void search_string(Env& env, const In& in) {
  const auto wanted = specified_character<Character>(env);
  const uint64_t length = env.wrap(env.gpr[in.r1] - env.gpr[in.r2]);
  for (uint64_t offset = 0; offset < length; offset += sizeof(Character)) {
    const auto address = address_in(env, in.r2, offset);
    if (offset == kBytesPerStringExecution * sizeof(Character)) {
      set_address(env, in.r2, address);
      return env.cc.set(kIncomplete);
    }
    if (load<Character>(env, address) == wanted) {
      set_address(env, in.r1, address);
      return env.cc.set(1);
    }
  }
  env.cc.set(2);
}

// The rows of the instructions on short strings and on one byte with an immediate, listed once for
// both processors (s370x/tcg/executor_row.h). Those with a 12-bit displacement are admitted by
// both; the forms with a long displacement are the z/Architecture's alone.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::kEvenR1;
  using s370x::kEvenR2;
  using s370x::kLongRunning;
  using s370x::kNoStore;
  using s370x::executor::make_quick_row;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  constexpr s370x::RowFlags kLongPairs = kEvenR1 | kEvenR2 | kLongRunning;
  constexpr std::array kBoth{
      make_row<Arch, mvcl<Env, In>, kLongPairs>(0x0E00, "MVCL", Format::kRR),
      make_row<Arch, clcl<Env, In>, kLongPairs>(0x0F00, "CLCL", Format::kRR),
      make_row<Arch, move_half_bytes<0x0F, Env, In>>(0xD100, "MVN", Format::kSS),
      make_quick_row<Arch, mvc<Env, In>, quick_mvc<Env, In>, 0>(0xD200, "MVC", Format::kSS),
      make_row<Arch, move_half_bytes<0xF0, Env, In>>(0xD300, "MVZ", Format::kSS),
      make_row<Arch, bitwise_characters<std::bit_and<>, Env, In>>(0xD400, "NC", Format::kSS),
      make_quick_row<Arch, clc<Env, In>, quick_clc<Env, In>, kNoStore>(0xD500, "CLC", Format::kSS),
      make_row<Arch, bitwise_characters<std::bit_or<>, Env, In>>(0xD600, "OC", Format::kSS),
      make_row<Arch, xc<Env, In>>(0xD700, "XC", Format::kSS),
      make_row<Arch, translate<Env, In>>(0xDC00, "TR", Format::kSS),
      make_row<Arch, translate_and_test<false, Env, In>, kNoStore>(0xDD00, "TRT", Format::kSS),
      make_row<Arch, test_under_mask<Env, In>, kNoStore>(0x9100, "TM", Format::kSI),
      make_row<Arch, bitwise_immediate<std::bit_and<>, Env, In>>(0x9400, "NI", Format::kSI),
      make_row<Arch, compare_logical_immediate<Env, In>, kNoStore>(0x9500, "CLI", Format::kSI),
      make_row<Arch, bitwise_immediate<std::bit_or<>, Env, In>>(0x9600, "OI", Format::kSI),
      make_row<Arch, bitwise_immediate<std::bit_xor<>, Env, In>>(0x9700, "XI", Format::kSI),
  };
  if constexpr (Arch::kProcessor == s370x::Processor::kS370) {
    return kBoth;
  } else {
    constexpr std::array kZArchitecture{
        make_row<Arch, test_under_mask<Env, In>, kNoStore>(0xEB51, "TMY", Format::kSIY),
        make_row<Arch, bitwise_immediate<std::bit_and<>, Env, In>>(0xEB54, "NIY", Format::kSIY),
        make_row<Arch, compare_logical_immediate<Env, In>, kNoStore>(0xEB55, "CLIY", Format::kSIY),
        make_row<Arch, bitwise_immediate<std::bit_or<>, Env, In>>(0xEB56, "OIY", Format::kSIY),
        make_row<Arch, bitwise_immediate<std::bit_xor<>, Env, In>>(0xEB57, "XIY", Format::kSIY),
    };
    return s370x::executor::join(kBoth, kZArchitecture);
  }
}

}  // namespace tormel::engine::character_instructions
