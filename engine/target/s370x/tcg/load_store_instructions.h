#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The loads, stores and immediates on parts of registers that both processors share, as templates
// over the processor's state and instruction. Each processor's namespace provides, found by
// argument-dependent lookup, its storage access (address1, address2, source_field, target_field,
// load, store), relative_address and set_address(env, r, address), which leaves an address in a
// register the way LOAD ADDRESS does.
//
// A part of a register is named by its type and its distance from the right: <uint8_t, 0> is the
// rightmost byte, <uint32_t, 32> the left word of a 64-bit register. The handlers are declared
// inline so that the executor's step functions hold them whole, as they hold file-local ones.
namespace tormel::engine::load_store_instructions {

using character_instructions::Register;

// Replaces the bits of a register that T and kShift name with the rightmost bits of `value`.
template <typename T, unsigned kShift, typename Word>
inline void set_part(Word& word, uint64_t value) noexcept {
  static_assert(sizeof(T) * 8 + kShift <= sizeof(Word) * 8);
  constexpr Word kPart = Word{std::numeric_limits<std::make_unsigned_t<T>>::max()} << kShift;
  word = (word & ~kPart) | (static_cast<Word>(value << kShift) & kPart);
}

template <typename T, unsigned kShift, class Env>
inline void set_register_part(Env& env, unsigned r, uint64_t value) noexcept {
  set_part<T, kShift>(env.gpr[r], value);
}

// Sources of a second operand. Each gives the operand at the width of T, extended to 64 bits with
// its sign if T has one.
template <typename T, class Env, class In>
inline uint64_t register_source(Env& env, const In& in) noexcept {
  return static_cast<T>(env.gpr[in.r2]);
}

template <typename T, class Env, class In>
inline uint64_t storage_source(Env& env, const In& in) {
  return static_cast<T>(load<std::make_unsigned_t<T>>(env, address2(env, in)));
}

template <typename T, class Env, class In>
inline uint64_t immediate_source(Env&, const In& in) noexcept {
  return static_cast<T>(in.i2);
}

// The operand of a relative-long instruction lies on a boundary of its own size.
template <typename T, class Env, class In>
inline auto relative_long_address(const Env& env, const In& in) {
  const auto address = relative_address(env, in, in.i2);
  if (address % sizeof(T) != 0) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kSpecification);
  }
  return address;
}

template <typename T, class Env, class In>
inline uint64_t relative_long_source(Env& env, const In& in) {
  return static_cast<T>(load<std::make_unsigned_t<T>>(env, relative_long_address<T>(env, in)));
}

// The part of R1 that Part and kShift name = the second operand.
template <auto kSource, typename Part, unsigned kShift, class Env, class In>
inline void load_part(Env& env, const In& in) noexcept(noexcept(kSource(env, in))) {
  set_register_part<Part, kShift>(env, in.r1, kSource(env, in));
}

// The right word of R1 = the second operand.
template <auto kSource, class Env, class In>
inline constexpr auto load_word = load_part<kSource, uint32_t, 0, Env, In>;

// LOAD ON CONDITION and STORE ON CONDITION: the operand is not accessed unless the condition code
// is one that M3 selects.
template <auto kHandler, class Env, class In>
inline void on_condition(Env& env, const In& in) noexcept(noexcept(kHandler(env, in))) {
  if (env.cc.matches(in.r3)) kHandler(env, in);
}

template <typename T, class Env, class In>
inline void store_relative_long(Env& env, const In& in) {
  store<T>(env, relative_long_address<T>(env, in), static_cast<T>(env.gpr[in.r1]));
}

template <class Env, class In>
inline void load_address(Env& env, const In& in) noexcept {
  set_address(env, in.r1, address2(env, in));
}

template <class Env, class In>
inline void load_address_relative(Env& env, const In& in) noexcept {
  set_address(env, in.r1, relative_address(env, in, in.i2));
}

template <class Env, class In>
inline void insert_character(Env& env, const In& in) {
  set_register_part<uint8_t, 0>(env, in.r1, load<uint8_t>(env, address2(env, in)));
}

// Stores the part of R1 that T and kShift name at the second-operand address.
template <typename T, unsigned kShift, class Env, class In>
inline void store_register(Env& env, const In& in) {
  store<std::make_unsigned_t<T>>(env, address2(env, in),
                                 static_cast<std::make_unsigned_t<T>>(env.gpr[in.r1] >> kShift));
}

template <typename T>
constexpr T reversed(T value) noexcept {
  static_assert(std::is_unsigned_v<T>);
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
}

// The reversed loads and stores: LOAD REVERSED replaces only the part of R1 that T names.
template <typename T, class Env, class In>
inline void load_reversed_register(Env& env, const In& in) noexcept {
  set_register_part<T, 0>(env, in.r1, reversed(static_cast<T>(env.gpr[in.r2])));
}

template <typename T, class Env, class In>
inline void load_reversed(Env& env, const In& in) {
  set_register_part<T, 0>(env, in.r1, reversed(load<T>(env, address2(env, in))));
}

template <typename T, class Env, class In>
inline void store_reversed(Env& env, const In& in) {
  store<T>(env, address2(env, in), reversed(static_cast<T>(env.gpr[in.r1])));
}

template <typename T, class Env, class In>
inline void move_immediate(Env& env, const In& in) {
  store<T>(env, address1(env, in), static_cast<T>(in.i2));
}

// Calls visit(offset, r) for the registers R1 to R3, wrapping from 15 to 0, with the offset of each
// in an operand of kWidth-byte words.
template <uint32_t kWidth, class In, typename Visitor>
inline void for_each_register(const In& in, Visitor visit) {
  size_t r = in.r1;
  size_t offset = 0;
  const size_t last = in.r3;
  if (r > last) {
    for (; r < 16; ++r, offset += kWidth) visit(offset, r);
    r = 0;
  }
  for (; r <= last; ++r, offset += kWidth) visit(offset, r);
}

// The general paths stay out of line, so that the fast ones need not save host registers for them.
template <typename T, unsigned kShift, class Env, class In, typename Word>
[[gnu::noinline]] void load_multiple_slowly(Env& env, const In& in, auto address, Word* registers) {
  const auto source = source_field(env, address, register_count(in) * uint32_t{sizeof(T)});
  for_each_register<sizeof(T)>(in, [&](size_t offset, size_t r) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < sizeof(T); ++i) value = value << 8 | source[offset + i];
    set_part<T, kShift>(registers[r], value);
  });
}

template <typename T, unsigned kShift, class Env, class In, typename Word>
[[gnu::noinline]] void store_multiple_slowly(Env& env, const In& in, auto address,
                                             const Word* registers) {
  const auto target = target_field(env, address, register_count(in) * uint32_t{sizeof(T)});
  for_each_register<sizeof(T)>(in, [&](size_t offset, size_t r) {
    const T value = registers[r] >> kShift;
    for (uint32_t i = 0; i < sizeof(T); ++i) {
      target[offset + i] = static_cast<uint8_t>(value >> 8 * (sizeof(T) - 1 - i));
    }
  });
}

// Moves the parts of the registers R1 to R3 of a register file that T and kShift name from and
// to consecutive words at `address`. Neither changes a register or a byte unless every byte of its
// operand is accessible. Function prologues and epilogues use these, so an operand in a page at
// hand takes a path of its own.
template <typename T, unsigned kShift, class Env, class In, typename Word>
inline void load_multiple_into(Env& env, const In& in, auto address, Word* registers) {
  const uint8_t* host = cached_for_read(env, address, register_count(in) * uint32_t{sizeof(T)});
  if (host == nullptr) return load_multiple_slowly<T, kShift>(env, in, address, registers);
  for_each_register<sizeof(T)>(in, [&](size_t offset, size_t r) {
    set_part<T, kShift>(registers[r], load_be<T>(host + offset));
  });
}

template <typename T, unsigned kShift, class Env, class In, typename Word>
inline void store_multiple_from(Env& env, const In& in, auto address, const Word* registers) {
  uint8_t* host = cached_for_write(env, address, register_count(in) * uint32_t{sizeof(T)});
  if (host == nullptr) {
    return store_multiple_slowly<T, kShift>(env, in, address, registers);
  }
  for_each_register<sizeof(T)>(in, [&](size_t offset, size_t r) {
    store_be<T>(host + offset, static_cast<T>(registers[r] >> kShift));
  });
}

template <typename T, unsigned kShift, class Env, class In>
inline void load_multiple(Env& env, const In& in) {
  load_multiple_into<T, kShift>(env, in, address2(env, in), env.gpr.data());
}

template <typename T, unsigned kShift, class Env, class In>
inline void store_multiple(Env& env, const In& in) {
  store_multiple_from<T, kShift>(env, in, address2(env, in), env.gpr.data());
}

// Calls visit(offset, shift) for each byte of a register word that a four-bit mask selects, from
// the left: its offset in the storage operand and its position in the word.
template <typename Visitor>
inline void for_each_selected_byte(unsigned mask, Visitor visit) {
  uint32_t offset = 0;
  for (unsigned byte = 4; byte-- > 0;) {
    if (mask >> byte & 1) visit(offset++, 8 * byte);
  }
}

// With a mask of zero, one byte is still checked for access.
template <class Env, class In>
inline auto masked_source(Env& env, const In& in) {
  return source_field(env, address2(env, in), in.r3 == 0 ? 1 : std::popcount(unsigned{in.r3}));
}

// kShift picks the register word: 0 the right one, 32 the left one of a 64-bit register.
template <unsigned kShift, class Env, class In>
inline void insert_characters_under_mask(Env& env, const In& in) {
  const auto source = masked_source(env, in);
  uint32_t word = env.gpr[in.r1] >> kShift;
  uint32_t inserted = 0;  // left-aligned, so that its sign is the first inserted bit
  for_each_selected_byte(in.r3, [&](uint32_t offset, unsigned shift) {
    const uint32_t byte = source[offset];
    word = (word & ~(0xFFu << shift)) | byte << shift;
    inserted |= byte << (24 - 8 * offset);
  });
  set_register_part<uint32_t, kShift>(env, in.r1, word);
  env.cc.set_arithmetic(static_cast<int32_t>(inserted));
}

template <unsigned kShift, class Env, class In>
inline void store_characters_under_mask(Env& env, const In& in) {
  if (in.r3 == 0) return;
  const auto target = target_field(env, address2(env, in), std::popcount(unsigned{in.r3}));
  const uint32_t word = env.gpr[in.r1] >> kShift;
  for_each_selected_byte(in.r3,
                         [&](uint32_t offset, unsigned shift) { target[offset] = word >> shift; });
}

template <unsigned kShift, class Env, class In>
inline void compare_characters_under_mask(Env& env, const In& in) {
  const auto source = masked_source(env, in);
  const uint32_t word = env.gpr[in.r1] >> kShift;
  uint32_t first = 0;
  uint32_t second = 0;
  for_each_selected_byte(in.r3, [&](uint32_t offset, unsigned shift) {
    first = first << 8 | (word >> shift & 0xFF);
    second = second << 8 | source[offset];
  });
  env.cc.set_comparison(first, second);
}

// The immediates that work on a part of R1: LOAD LOGICAL IMMEDIATE clears the rest of the register,
// INSERT IMMEDIATE keeps it.
template <typename T, unsigned kShift, class Env, class In>
inline void load_logical_immediate(Env& env, const In& in) noexcept {
  env.gpr[in.r1] = Register<Env>{static_cast<std::make_unsigned_t<T>>(in.i2)} << kShift;
}

template <typename T, unsigned kShift, class Env, class In>
inline void insert_immediate(Env& env, const In& in) noexcept {
  set_register_part<T, kShift>(env, in.r1, static_cast<std::make_unsigned_t<T>>(in.i2));
}

// AND, OR and XOR of the immediate with the part; the condition code is that of the part alone.
template <typename Operation, typename Part, unsigned kShift, class Env, class In>
inline void bitwise_part(Env& env, const In& in) noexcept {
  const Part result =
      Operation()(static_cast<Part>(env.gpr[in.r1] >> kShift), static_cast<Part>(in.i2));
  set_register_part<Part, kShift>(env, in.r1, result);
  env.cc.set(result != 0);
}

// TEST UNDER MASK on a halfword: mixed bits give 1 or 2, as the leftmost selected bit is zero or
// one.
template <unsigned kShift, class Env, class In>
inline void test_part_under_mask(Env& env, const In& in) noexcept {
  const auto mask = static_cast<uint16_t>(in.i2);
  const uint16_t selected = env.gpr[in.r1] >> kShift & mask;
  env.cc.set(selected == 0 ? 0 : selected == mask ? 3 : selected & std::bit_floor(mask) ? 2 : 1);
}

// PREFETCH DATA is only a hint, and changes nothing that a program can see.
template <class Env, class In>
inline void prefetch(Env&, const In&) noexcept {}

// The rows of the loads, stores and immediates that both processors have, listed once
// (s370x/tcg/executor_row.h). On System/370 those beyond its base set belong to the extension set;
// each processor lists its own beside these.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::kNoStore;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  return std::array{
      // Registers.
      make_row<Arch, load_word<register_source<uint32_t, Env, In>, Env, In>>(0x1800, "LR",
                                                                             Format::kRR),
      make_row<Arch, load_word<register_source<int8_t, Env, In>, Env, In>>(0xB926, "LBR",
                                                                           Format::kRRE),
      make_row<Arch, load_word<register_source<int16_t, Env, In>, Env, In>>(0xB927, "LHR",
                                                                            Format::kRRE),
      make_row<Arch, load_word<register_source<uint8_t, Env, In>, Env, In>>(0xB994, "LLCR",
                                                                            Format::kRRE),
      make_row<Arch, load_word<register_source<uint16_t, Env, In>, Env, In>>(0xB995, "LLHR",
                                                                             Format::kRRE),
      make_row<Arch, load_reversed_register<uint32_t, Env, In>>(0xB91F, "LRVR", Format::kRRE),

      // Immediates.
      make_row<Arch, load_word<immediate_source<int32_t, Env, In>, Env, In>>(0xA708, "LHI",
                                                                             Format::kRI),
      make_row<Arch, load_logical_immediate<uint16_t, 16, Env, In>>(0xA50E, "LLILH", Format::kRI),
      make_row<Arch, load_logical_immediate<uint16_t, 0, Env, In>>(0xA50F, "LLILL", Format::kRI),
      make_row<Arch, load_logical_immediate<uint32_t, 0, Env, In>>(0xC00F, "LLILF", Format::kRIL),
      make_row<Arch, insert_immediate<uint16_t, 16, Env, In>>(0xA502, "IILH", Format::kRI),
      make_row<Arch, insert_immediate<uint16_t, 0, Env, In>>(0xA503, "IILL", Format::kRI),
      make_row<Arch, insert_immediate<uint32_t, 0, Env, In>>(0xC009, "IILF", Format::kRIL),

      // Loads from storage.
      make_row<Arch, load_word<storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(0x5800, "L",
                                                                                      Format::kRX),
      make_row<Arch, load_word<storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(0xE358, "LY",
                                                                                      Format::kRXY),
      make_row<Arch, load_word<storage_source<int16_t, Env, In>, Env, In>, kNoStore>(0x4800, "LH",
                                                                                     Format::kRX),
      make_row<Arch, load_word<storage_source<int16_t, Env, In>, Env, In>, kNoStore>(0xE378, "LHY",
                                                                                     Format::kRXY),
      make_row<Arch, load_word<storage_source<int8_t, Env, In>, Env, In>, kNoStore>(0xE376, "LB",
                                                                                    Format::kRXY),
      make_row<Arch, load_word<storage_source<uint8_t, Env, In>, Env, In>, kNoStore>(0xE394, "LLC",
                                                                                     Format::kRXY),
      make_row<Arch, load_word<storage_source<uint16_t, Env, In>, Env, In>, kNoStore>(0xE395, "LLH",
                                                                                      Format::kRXY),
      make_row<Arch, load_reversed<uint32_t, Env, In>, kNoStore>(0xE31E, "LRV", Format::kRXY),
      make_row<Arch, load_reversed<uint16_t, Env, In>, kNoStore>(0xE31F, "LRVH", Format::kRXY),
      make_row<Arch, insert_character<Env, In>, kNoStore>(0x4300, "IC", Format::kRX),
      make_row<Arch, insert_characters_under_mask<0, Env, In>, kNoStore>(0xBF00, "ICM",
                                                                         Format::kRS),
      make_row<Arch, compare_characters_under_mask<0, Env, In>, kNoStore>(0xBD00, "CLM",
                                                                          Format::kRS),

      // Relative long.
      make_row<Arch, load_address_relative<Env, In>>(0xC000, "LARL", Format::kRIL),
      make_row<Arch, load_word<relative_long_source<uint16_t, Env, In>, Env, In>, kNoStore>(
          0xC402, "LLHRL", Format::kRIL),
      make_row<Arch, load_word<relative_long_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0xC405, "LHRL", Format::kRIL),
      make_row<Arch, load_word<relative_long_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0xC40D, "LRL", Format::kRIL),
      make_row<Arch, store_relative_long<uint16_t, Env, In>>(0xC407, "STHRL", Format::kRIL),
      make_row<Arch, store_relative_long<uint32_t, Env, In>>(0xC40F, "STRL", Format::kRIL),

      // Stores.
      make_row<Arch, store_register<uint32_t, 0, Env, In>>(0x5000, "ST", Format::kRX),
      make_row<Arch, store_register<uint32_t, 0, Env, In>>(0xE350, "STY", Format::kRXY),
      make_row<Arch, store_register<uint16_t, 0, Env, In>>(0x4000, "STH", Format::kRX),
      make_row<Arch, store_register<uint8_t, 0, Env, In>>(0x4200, "STC", Format::kRX),
      make_row<Arch, store_reversed<uint32_t, Env, In>>(0xE33E, "STRV", Format::kRXY),
      make_row<Arch, store_reversed<uint16_t, Env, In>>(0xE33F, "STRVH", Format::kRXY),
      make_row<Arch, store_characters_under_mask<0, Env, In>>(0xBE00, "STCM", Format::kRS),
      make_row<Arch, move_immediate<uint8_t, Env, In>>(0x9200, "MVI", Format::kSI),
      make_row<Arch, move_immediate<uint16_t, Env, In>>(0xE544, "MVHHI", Format::kSIL),
      make_row<Arch, move_immediate<uint32_t, Env, In>>(0xE54C, "MVHI", Format::kSIL),
      make_row<Arch, move_immediate<uint64_t, Env, In>>(0xE548, "MVGHI", Format::kSIL),

      // On condition.
      make_row<Arch, on_condition<load_word<register_source<uint32_t, Env, In>, Env, In>, Env, In>>(
          0xB9F2, "LOCR", Format::kRRF),
      make_row<Arch, on_condition<load_word<storage_source<uint32_t, Env, In>, Env, In>, Env, In>,
               kNoStore>(0xEBF2, "LOC", Format::kRSY),
      make_row<Arch, on_condition<store_register<uint32_t, 0, Env, In>, Env, In>>(0xEBF3, "STOC",
                                                                                  Format::kRSY),

      // Multiple registers.
      make_row<Arch, load_multiple<uint32_t, 0, Env, In>, kNoStore>(0x9800, "LM", Format::kRS),
      make_row<Arch, store_multiple<uint32_t, 0, Env, In>>(0x9000, "STM", Format::kRS),

      // Addresses and hints.
      make_row<Arch, load_address<Env, In>>(0x4100, "LA", Format::kRX),
      make_row<Arch, prefetch<Env, In>>(0xE336, "PFD", Format::kRXY),
      make_row<Arch, prefetch<Env, In>>(0xC602, "PFDRL", Format::kRIL),
  };
}

}  // namespace tormel::engine::load_store_instructions
