#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/target/s370x/arith/uint128.h"
#include "engine/target/s370x/tcg/load_store.h"

// Floating-point operands by their width in bits (32, 64 or 128), right-aligned, whatever their
// radix. An extended operand lies in registers r and r + 2. Templates over the processor's state:
// both processors keep their registers alike, and a storage operand comes through the processor's
// own load and address2, found by argument-dependent lookup.
namespace tormel::engine::s370x {

template <int kWidth, class Env>
Uint128 read_fpr(const Env& env, unsigned r) noexcept {
  if constexpr (kWidth == 128) {
    return join_halves(env.fpr[r], env.fpr[r + 2]);
  } else {
    return env.fpr[r] >> (64 - kWidth);
  }
}

// A short operand replaces the left half of its register.
template <int kWidth, class Env>
void write_fpr(Env& env, unsigned r, Uint128 bits) noexcept {
  if constexpr (kWidth == 128) {
    env.fpr[r] = high_half(bits);
    env.fpr[r + 2] = low_half(bits);
  } else if constexpr (kWidth == 64) {
    env.fpr[r] = low_half(bits);
  } else {
    env.fpr[r] = low_half(bits) << 32 | static_cast<uint32_t>(env.fpr[r]);
  }
}

// Where an instruction has its second operand.
enum Place : bool { kRegister, kStorage };

template <int kWidth, Place kPlace, class Env, class In>
[[gnu::always_inline]] inline Uint128 float2(Env& env, const In& in) {
  if constexpr (kPlace == kRegister) {
    return read_fpr<kWidth>(env, in.r2);
  } else {
    static_assert(kWidth <= 64);
    return load<std::conditional_t<kWidth == 32, uint32_t, uint64_t>>(env, address2(env, in));
  }
}

// The new sign that a sign-handling load gives to a number whose sign is `minus`.
using SignRule = bool (*)(bool minus);
constexpr bool positive(bool) { return false; }
constexpr bool negative(bool) { return true; }
constexpr bool unchanged(bool minus) { return minus; }
constexpr bool complemented(bool minus) { return !minus; }

template <int kWidth>
constexpr Uint128 with_sign(Uint128 bits, SignRule rule) {
  return (bits & low_bits(kWidth - 1)) | Uint128{rule(bits >> (kWidth - 1) != 0)} << (kWidth - 1);
}

}  // namespace tormel::engine::s370x
