#pragma once

#include <array>

#include "engine/target/s370x/tcg/executor_row.h"

// The branches that both processors share, as templates over the processor's state and
// instruction. Each processor's namespace provides, found by argument-dependent lookup, address2,
// relative_address and return_address.
//
// A target says where a branch leads, and whether it can be taken at all, as the processor's
// Branch; it is evaluated before any register changes. The handlers are declared inline so that the
// executor's step functions hold them whole.
namespace tormel::engine::branch_instructions {

template <class Branch, class Env, class In>
inline Branch to_register2(const Env& env, const In& in) noexcept {
  return {in.r2 != 0, env.wrap(env.gpr[in.r2])};
}

template <class Branch, class Env, class In>
inline Branch to_address2(const Env& env, const In& in) noexcept {
  return {true, address2(env, in)};
}

template <class Branch, class Env, class In>
inline Branch to_relative2(const Env& env, const In& in) noexcept {
  return {true, relative_address(env, in, in.i2)};
}

template <class Branch, class Env, class In>
inline Branch to_relative4(const Env& env, const In& in) noexcept {
  return {true, relative_address(env, in, in.i4)};
}

template <auto kTarget, class Env, class In>
inline auto branch_on_condition(Env& env, const In& in) noexcept {
  using Branch = decltype(kTarget(env, in));
  return env.cc.matches(in.r1) ? kTarget(env, in) : Branch{};
}

template <auto kTarget, class Env, class In>
inline auto branch_and_save(Env& env, const In& in) noexcept {
  const auto branch = kTarget(env, in);
  env.gpr[in.r1] = return_address(env, in);
  return branch;
}

// Counts down the whole of R1: 32 bits on System/370, 64 on z/Architecture.
template <auto kTarget, class Env, class In>
inline auto branch_on_count(Env& env, const In& in) noexcept {
  using Branch = decltype(kTarget(env, in));
  const Branch branch = kTarget(env, in);
  return --env.gpr[in.r1] != 0 ? branch : Branch{};
}

// The rows of the branches on condition and the branches and saves, listed once for both
// processors (s370x/tcg/executor_row.h). On System/370 the relative ones belong to the extension
// set.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  using Branch = typename Arch::Branch;
  constexpr auto kRegister = to_register2<Branch, Env, In>;
  constexpr auto kAddress = to_address2<Branch, Env, In>;
  constexpr auto kRelative = to_relative2<Branch, Env, In>;
  return std::array{
      make_row<Arch, branch_on_condition<kAddress, Env, In>>(0x4700, "BC", Format::kRX),
      make_row<Arch, branch_on_condition<kRelative, Env, In>>(0xA704, "BRC", Format::kRI),
      make_row<Arch, branch_on_condition<kRelative, Env, In>>(0xC004, "BRCL", Format::kRIL),
      make_row<Arch, branch_and_save<kRegister, Env, In>>(0x0D00, "BASR", Format::kRR),
      make_row<Arch, branch_and_save<kAddress, Env, In>>(0x4D00, "BAS", Format::kRX),
      make_row<Arch, branch_and_save<kRelative, Env, In>>(0xA705, "BRAS", Format::kRI),
      make_row<Arch, branch_and_save<kRelative, Env, In>>(0xC005, "BRASL", Format::kRIL),
  };
}

}  // namespace tormel::engine::branch_instructions
