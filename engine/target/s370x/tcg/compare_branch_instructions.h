#pragma once

#include <array>
#include <cstdint>

#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/branch_instructions.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"

// The comparisons that branch or trap instead of setting the condition code, which both processors
// share, as templates over the processor's state and instruction and over the width they compare
// at (see fixed_point_instructions.h). Each processor raises its own data exception for a trap.
//
// The handlers are declared inline so that the executor's step functions hold them whole.
namespace tormel::engine::compare_branch_instructions {

using fixed_point_instructions::get;
using fixed_point_instructions::Width;

// Whether M3 selects the outcome of comparing R1 with the second operand, as values of type T. The
// PSW's condition code is not involved.
template <Width T, auto kSource, class Env, class In>
inline bool comparison_selected(Env& env, const In& in) noexcept {
  decltype(env.cc) outcome;
  outcome.template set_comparison<T>(get<T>(env, in.r1), static_cast<T>(kSource(env, in)));
  return outcome.matches(in.r3);
}

template <Width T, auto kSource, auto kTarget, class Env, class In>
inline auto compare_and_branch(Env& env, const In& in) noexcept {
  using Branch = decltype(kTarget(env, in));
  return comparison_selected<T, kSource>(env, in) ? kTarget(env, in) : Branch{};
}

// The rows of the comparisons that branch (s370x/tcg/executor_row.h). Those on the right words of
// registers are admitted by both, on System/370 by the extension set; those on whole registers are
// the z/Architecture's alone.
template <class Arch>
constexpr auto rows() {
  using load_store_instructions::immediate_source;
  using load_store_instructions::register_source;
  using s370x::Format;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  using Branch = typename Arch::Branch;
  constexpr auto kRelative = branch_instructions::to_relative4<Branch, Env, In>;
  // B4 D4, which the decoder puts where B2 D2 go.
  constexpr auto kAddress = branch_instructions::to_address2<Branch, Env, In>;
  constexpr std::array kBoth{
      make_row<Arch,
               compare_and_branch<int32_t, register_source<int32_t, Env, In>, kRelative, Env, In>>(
          0xEC76, "CRJ", Format::kRIEb),
      make_row<Arch, compare_and_branch<uint32_t, register_source<uint32_t, Env, In>, kRelative,
                                        Env, In>>(0xEC77, "CLRJ", Format::kRIEb),
      make_row<Arch,
               compare_and_branch<int32_t, immediate_source<int32_t, Env, In>, kRelative, Env, In>>(
          0xEC7E, "CIJ", Format::kRIEc),
      make_row<Arch, compare_and_branch<uint32_t, immediate_source<uint8_t, Env, In>, kRelative,
                                        Env, In>>(0xEC7F, "CLIJ", Format::kRIEc),
      make_row<Arch,
               compare_and_branch<int32_t, register_source<int32_t, Env, In>, kAddress, Env, In>>(
          0xECF6, "CRB", Format::kRRS),
      make_row<Arch,
               compare_and_branch<uint32_t, register_source<uint32_t, Env, In>, kAddress, Env, In>>(
          0xECF7, "CLRB", Format::kRRS),
      make_row<Arch,
               compare_and_branch<int32_t, immediate_source<int32_t, Env, In>, kAddress, Env, In>>(
          0xECFE, "CIB", Format::kRIS),
      make_row<Arch,
               compare_and_branch<uint32_t, immediate_source<uint8_t, Env, In>, kAddress, Env, In>>(
          0xECFF, "CLIB", Format::kRIS),
  };
  if constexpr (Arch::kProcessor == s370x::Processor::kS370) {
    return kBoth;
  } else {
    constexpr std::array kZArchitecture{
        make_row<Arch, compare_and_branch<int64_t, register_source<int64_t, Env, In>, kRelative,
                                          Env, In>>(0xEC64, "CGRJ", Format::kRIEb),
        make_row<Arch, compare_and_branch<uint64_t, register_source<uint64_t, Env, In>, kRelative,
                                          Env, In>>(0xEC65, "CLGRJ", Format::kRIEb),
        make_row<Arch, compare_and_branch<int64_t, immediate_source<int64_t, Env, In>, kRelative,
                                          Env, In>>(0xEC7C, "CGIJ", Format::kRIEc),
        make_row<Arch, compare_and_branch<uint64_t, immediate_source<uint8_t, Env, In>, kRelative,
                                          Env, In>>(0xEC7D, "CLGIJ", Format::kRIEc),
        make_row<Arch,
                 compare_and_branch<int64_t, register_source<int64_t, Env, In>, kAddress, Env, In>>(
            0xECE4, "CGRB", Format::kRRS),
        make_row<Arch, compare_and_branch<uint64_t, register_source<uint64_t, Env, In>, kAddress,
                                          Env, In>>(0xECE5, "CLGRB", Format::kRRS),
        make_row<Arch, compare_and_branch<int64_t, immediate_source<int64_t, Env, In>, kAddress,
                                          Env, In>>(0xECFC, "CGIB", Format::kRIS),
        make_row<Arch, compare_and_branch<uint64_t, immediate_source<uint8_t, Env, In>, kAddress,
                                          Env, In>>(0xECFD, "CLGIB", Format::kRIS),
    };
    return s370x::executor::join(kBoth, kZArchitecture);
  }
}

}  // namespace tormel::engine::compare_branch_instructions
