#pragma once

#include <cstdint>

namespace tormel::engine::s370x {

// The PSW condition code, evaluated lazily. It is held as a number whose sign gives the codes 0
// (zero), 1 (negative) and 2 (positive), and which lies outside the 32-bit range for code 3. Signed
// arithmetic therefore sets the code by storing its exact result and nothing more.
class ConditionCode {
 public:
  // REQUIRES: code <= 3.
  void set(unsigned code) noexcept {
    static constexpr int64_t kValues[] = {0, -1, 1, int64_t{1} << 32};
    value_ = kValues[code];
  }

  // 0 zero, 1 negative, 2 positive, 3 if the result overflows 32 bits.
  void set_arithmetic(int64_t exact_result) noexcept { value_ = exact_result; }

  // The z/Architecture's 64-bit signed arithmetic: 3 on overflow, else by the result's sign. The
  // upper half of the result, with its lowest bit set when the result is not zero, keeps the sign
  // within 32 bits.
  void set_wide_arithmetic(int64_t result, bool overflow) noexcept {
    value_ = overflow ? int64_t{1} << 32 : (result >> 32) | (result != 0);
  }

  // 0 equal, 1 first low, 2 first high; signed or unsigned as T is.
  template <typename T>
  void set_comparison(T first, T second) noexcept {
    value_ = (first > second) - (first < second);
  }

  // 0 if the result of a bitwise operation is zero, else 1.
  void set_bitwise(uint32_t result) noexcept { value_ = result == 0 ? 0 : -1; }

  // Logical addition and subtraction: +1 for a result that is not zero, +2 for a carry.
  void set_logical(bool nonzero, bool carry) noexcept { set(nonzero + 2 * carry); }

  unsigned get() const noexcept {
    if (value_ != static_cast<int32_t>(value_)) return 3;
    return (value_ != 0) + (value_ > 0);
  }

  // Whether a four-bit branch mask (8 = code 0 ... 1 = code 3) selects the current code.
  bool matches(unsigned mask) const noexcept {
    if (value_ == 0) return mask & 8;
    if (value_ != static_cast<int32_t>(value_)) return mask & 1;
    return mask & (value_ < 0 ? 4 : 2);
  }

 private:
  int64_t value_ = 0;
};

}  // namespace tormel::engine::s370x
