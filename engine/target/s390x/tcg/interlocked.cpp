// Interlocked updates. Other processors run at the same time on the same storage, so each update is
// a host atomic operation on the operand's bytes, which are big-endian, under the operand's
// InterlockedLock.

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/platform/byte_order.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/interlocked_lock.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

// A quadword as two doublewords, the left one first.
struct Quadword {
  uint64_t left = 0;
  uint64_t right = 0;

  bool operator==(const Quadword&) const = default;
};

template <typename T>
constexpr T swapped(T value) {
  if constexpr (sizeof(T) == 1) return value;
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
}

// The host memory of an operand that lies on a boundary of its own size, ready to be stored into.
// Storage access is required even where the update then stores nothing.
template <typename T>
T* update_operand(CpuState& env, uint64_t address) {
  static_assert(std::is_unsigned_v<T>);
  uint8_t* bytes = target_field(env, require_aligned(address, sizeof(T)), sizeof(T)).contiguous();
  return reinterpret_cast<T*>(bytes);
}

uint8_t* quadword_operand(CpuState& env, uint64_t address) {
  return target_field(env, require_aligned(address, sizeof(Quadword)), sizeof(Quadword))
      .contiguous();
}

// Replaces the big-endian value at `word` with `replacement` if it equals `expected`; else puts what
// it holds into `expected`. REQUIRES: the operand's InterlockedLock.
template <typename T>
bool swap_if_equal(T* word, T& expected, T replacement) {
  T current = swapped(expected);
  if (std::atomic_ref<T>(*word).compare_exchange_strong(current, swapped(replacement))) return true;
  expected = swapped(current);
  return false;
}

bool swap_if_equal(uint8_t* bytes, Quadword& expected, Quadword replacement) {
  uint64_t low = __builtin_bswap64(expected.left);  // the host's order: the bytes from the left
  uint64_t high = __builtin_bswap64(expected.right);
  const uint64_t new_low = __builtin_bswap64(replacement.left);
  const uint64_t new_high = __builtin_bswap64(replacement.right);
  bool equal;
#if defined(__x86_64__)
  asm volatile("lock cmpxchg16b %1"
               : "=@ccz"(equal), "+m"(*reinterpret_cast<unsigned __int128*>(bytes)), "+a"(low),
                 "+d"(high)
               : "b"(new_low), "c"(new_high)
               : "memory");
#else
  unsigned __int128 current = static_cast<unsigned __int128>(high) << 64 | low;
  equal = __atomic_compare_exchange_n(reinterpret_cast<unsigned __int128*>(bytes), &current,
                                      static_cast<unsigned __int128>(new_high) << 64 | new_low,
                                      false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  low = current;
  high = current >> 64;
#endif
  if (!equal) expected = {__builtin_bswap64(low), __builtin_bswap64(high)};
  return equal;
}

template <typename Operand, typename T>
bool compare_and_swap(Operand* operand, T& expected, T replacement) {
  const InterlockedLock lock(operand);
  return swap_if_equal(operand, expected, replacement);
}

Quadword pair(const CpuState& env, unsigned even) { return {env.gpr[even], env.gpr[even + 1]}; }

void set_pair(CpuState& env, unsigned even, Quadword value) {
  env.gpr[even] = value.left;
  env.gpr[even + 1] = value.right;
}

// The low words of an even-odd pair, as one doubleword.
uint64_t word_pair(const CpuState& env, unsigned even) {
  return uint64_t{env.low(even)} << 32 | env.low(even + 1);
}

void set_word_pair(CpuState& env, unsigned even, uint64_t value) {
  env.set_low(even, value >> 32);
  env.set_low(even + 1, value);
}

void test_and_set(CpuState& env, const Instruction& in) {
  uint8_t* byte = update_operand<uint8_t>(env, address2(env, in));
  const InterlockedLock lock(byte);
  env.cc.set(std::atomic_ref<uint8_t>(*byte).exchange(0xFF) >> 7);
}

void compare_and_swap_word(CpuState& env, const Instruction& in) {
  uint32_t expected = env.low(in.r1);
  const bool swapped = compare_and_swap(update_operand<uint32_t>(env, address2(env, in)), expected,
                                        env.low(in.r3));
  if (!swapped) env.set_low(in.r1, expected);
  env.cc.set(!swapped);
}

void compare_and_swap_doubleword(CpuState& env, const Instruction& in) {
  uint64_t expected = env.gpr[in.r1];
  const bool swapped = compare_and_swap(update_operand<uint64_t>(env, address2(env, in)), expected,
                                        env.gpr[in.r3]);
  if (!swapped) env.gpr[in.r1] = expected;
  env.cc.set(!swapped);
}

void compare_double_and_swap_words(CpuState& env, const Instruction& in) {
  uint64_t expected = word_pair(env, in.r1);
  const bool swapped = compare_and_swap(update_operand<uint64_t>(env, address2(env, in)), expected,
                                        word_pair(env, in.r3));
  if (!swapped) set_word_pair(env, in.r1, expected);
  env.cc.set(!swapped);
}

void compare_double_and_swap(CpuState& env, const Instruction& in) {
  Quadword expected = pair(env, in.r1);
  const bool swapped =
      compare_and_swap(quadword_operand(env, address2(env, in)), expected, pair(env, in.r3));
  if (!swapped) set_pair(env, in.r1, expected);
  env.cc.set(!swapped);
}

// COMPARE AND SWAP AND STORE: function 0 compares a word, 1 a doubleword, 2 a quadword; the store
// characteristic gives the length of the second operand, 1 to 16 bytes. General register 1 names
// the parameter list: the replacement value, then the store value, both left-aligned.
// No interlocked update by another processor comes between the swap and the store.
void compare_and_swap_and_store(CpuState& env, const Instruction& in) {
  constexpr uint32_t kStoreValueOffset = 16;  // also the list's alignment
  constexpr uint8_t kLargestFunction = 2;
  constexpr uint8_t kLargestStoreCharacteristic = 4;
  const uint8_t function = env.gpr[0];
  const uint8_t store_characteristic = env.gpr[0] >> 8;
  if (function > kLargestFunction || store_characteristic > kLargestStoreCharacteristic ||
      (function == 2 && in.r3 % 2 != 0)) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  const uint32_t length = 1u << store_characteristic;
  const uint64_t first_address = require_aligned(address1(env, in), 4u << function);
  const uint64_t second_address = require_aligned(address2(env, in), length);
  const uint64_t list = env.wrap(env.gpr[1]) & ~uint64_t{kStoreValueOffset - 1};
  std::array<uint8_t, 2 * kStoreValueOffset> values;
  load_bytes(env, list, values);
  const TargetField second = target_field(env, second_address, length);
  // Both operands are reached before the lock is taken: an access exception leaves it free.
  uint8_t* first = function == 2 ? quadword_operand(env, first_address)
                                 : target_field(env, first_address, 4u << function).contiguous();
  uint8_t* second_bytes = second.contiguous();
  const InterlockedLock lock(first, second_bytes);
  bool swapped = false;
  switch (function) {
    case 0: {
      uint32_t expected = env.low(in.r3);
      swapped = swap_if_equal(reinterpret_cast<uint32_t*>(first), expected,
                              load_be<uint32_t>(values.data()));
      env.set_low(in.r3, expected);
      break;
    }
    case 1: {
      uint64_t expected = env.gpr[in.r3];
      swapped = swap_if_equal(reinterpret_cast<uint64_t*>(first), expected,
                              load_be<uint64_t>(values.data()));
      env.gpr[in.r3] = expected;
      break;
    }
    default: {
      Quadword expected = pair(env, in.r3);
      swapped =
          swap_if_equal(first, expected,
                        {load_be<uint64_t>(values.data()), load_be<uint64_t>(values.data() + 8)});
      set_pair(env, in.r3, expected);
      break;
    }
  }
  if (!swapped) return env.cc.set(1);
  std::memcpy(second_bytes, &values[kStoreValueOffset], length);
  env.cc.set(0);
}

// The updates of LOAD AND ADD and its kin. Each returns the new value; set_cc then sets the
// condition code from the operands and the result.
template <typename T>
struct SignedSum {
  static T apply(T a, T b) { return a + b; }
  static void set_cc(CpuState& env, T a, T b, T) {
    using Signed = std::make_signed_t<T>;
    Signed result;
    if (__builtin_add_overflow(static_cast<Signed>(a), static_cast<Signed>(b), &result)) {
      return env.cc.set(3);
    }
    set_signed_cc(env, result);
  }
};

template <typename T>
struct LogicalSum {
  static T apply(T a, T b) { return a + b; }
  static void set_cc(CpuState& env, T a, T, T result) {
    env.cc.set_logical(result != 0, result < a);
  }
};

template <typename T, typename Operation>
struct Bitwise {
  static T apply(T a, T b) { return Operation()(a, b); }
  static void set_cc(CpuState& env, T, T, T result) { env.cc.set(result != 0); }
};

// R1 receives the operand as it was; the operand becomes itself combined with R3.
template <typename T, typename Update>
void load_and_update(CpuState& env, const Instruction& in) {
  T* word = update_operand<T>(env, address2(env, in));
  const T operand = env.gpr[in.r3];
  const InterlockedLock lock(word);
  std::atomic_ref<T> shared(*word);
  T current = shared.load();
  T result;
  do {
    result = Update::apply(swapped(current), operand);
  } while (!shared.compare_exchange_weak(current, swapped(result)));
  const T original = swapped(current);
  Update::set_cc(env, original, operand, result);
  if constexpr (sizeof(T) == 4) {
    env.set_low(in.r1, original);
  } else {
    env.gpr[in.r1] = original;
  }
}

template <typename T>
T load_shared(const uint8_t* bytes) {
  return swapped(std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<uint8_t*>(bytes))).load());
}

// LOAD PAIR DISJOINT reports with condition code 3 that the first operand changed while the second
// was fetched, and so that the pair may not have been fetched at one time.
template <typename T>
void load_pair_disjoint(CpuState& env, const Instruction& in) {
  const uint8_t* first_bytes =
      source_field(env, require_aligned(address1(env, in), sizeof(T)), sizeof(T)).contiguous();
  const uint8_t* second_bytes =
      source_field(env, require_aligned(address2(env, in), sizeof(T)), sizeof(T)).contiguous();
  const T first = load_shared<T>(first_bytes);
  const T second = load_shared<T>(second_bytes);
  const bool unchanged = load_shared<T>(first_bytes) == first;
  if constexpr (sizeof(T) == 4) {
    env.set_low(in.r3, first);
    env.set_low(in.r3 + 1, second);
  } else {
    env.gpr[in.r3] = first;
    env.gpr[in.r3 + 1] = second;
  }
  env.cc.set(unchanged ? 0 : 3);
}

// The quadword loads and stores are single accesses: a compare-and-swap that stores what it finds.
// Only fetch access is needed for the load: what it stores back is what the bytes hold.
void load_pair_from_quadword(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(address2(env, in), sizeof(Quadword));
  const uint8_t* bytes = source_field(env, address, sizeof(Quadword)).contiguous();
  Quadword value;
  compare_and_swap(const_cast<uint8_t*>(bytes), value, value);
  set_pair(env, in.r1, value);
}

void store_pair_to_quadword(CpuState& env, const Instruction& in) {
  uint8_t* bytes = quadword_operand(env, address2(env, in));
  Quadword current;
  while (!compare_and_swap(bytes, current, pair(env, in.r1))) {
  }
}

constexpr InstructionRow kRows[] = {
    row<test_and_set>(0x9300, "TS", Format::kS),
    row<compare_and_swap_word>(0xBA00, "CS", Format::kRS),
    row<compare_and_swap_word>(0xEB14, "CSY", Format::kRSY),
    row<compare_and_swap_doubleword>(0xEB30, "CSG", Format::kRSY),
    row<compare_double_and_swap_words, kEvenR1 | kEvenR3>(0xBB00, "CDS", Format::kRS),
    row<compare_double_and_swap_words, kEvenR1 | kEvenR3>(0xEB31, "CDSY", Format::kRSY),
    row<compare_double_and_swap, kEvenR1 | kEvenR3>(0xEB3E, "CDSG", Format::kRSY),
    row<compare_and_swap_and_store>(0xC802, "CSST", Format::kSSF),

    row<load_and_update<uint32_t, SignedSum<uint32_t>>, kFixedOverflow>(0xEBF8, "LAA",
                                                                        Format::kRSY),
    row<load_and_update<uint64_t, SignedSum<uint64_t>>, kFixedOverflow>(0xEBE8, "LAAG",
                                                                        Format::kRSY),
    row<load_and_update<uint32_t, LogicalSum<uint32_t>>>(0xEBFA, "LAAL", Format::kRSY),
    row<load_and_update<uint64_t, LogicalSum<uint64_t>>>(0xEBEA, "LAALG", Format::kRSY),
    row<load_and_update<uint32_t, Bitwise<uint32_t, std::bit_and<>>>>(0xEBF4, "LAN",
                                                                      Format::kRSY),
    row<load_and_update<uint64_t, Bitwise<uint64_t, std::bit_and<>>>>(0xEBE4, "LANG",
                                                                      Format::kRSY),
    row<load_and_update<uint32_t, Bitwise<uint32_t, std::bit_or<>>>>(0xEBF6, "LAO", Format::kRSY),
    row<load_and_update<uint64_t, Bitwise<uint64_t, std::bit_or<>>>>(0xEBE6, "LAOG",
                                                                     Format::kRSY),
    row<load_and_update<uint32_t, Bitwise<uint32_t, std::bit_xor<>>>>(0xEBF7, "LAX",
                                                                      Format::kRSY),
    row<load_and_update<uint64_t, Bitwise<uint64_t, std::bit_xor<>>>>(0xEBE7, "LAXG",
                                                                      Format::kRSY),

    row<load_pair_disjoint<uint32_t>, kEvenR3 | kNoStore>(0xC804, "LPD", Format::kSSF),
    row<load_pair_disjoint<uint64_t>, kEvenR3 | kNoStore>(0xC805, "LPDG", Format::kSSF),
    row<load_pair_from_quadword, kEvenR1 | kNoStore>(0xE38F, "LPQ", Format::kRXY),
    row<store_pair_to_quadword, kEvenR1>(0xE38E, "STPQ", Format::kRXY),
};

}  // namespace

Rows interlocked_rows() { return kRows; }

}  // namespace tormel::engine::s390x
