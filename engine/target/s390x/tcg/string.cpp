// Instructions on strings of bytes: storage to storage with a length of up to 256, on one byte with
// an immediate, and with a long length or an ending character; those that the System/370 processor
// has too are shared with it. Overlapping operands give the result of processing one byte at a time
// from left to right.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace character = character_instructions;

// The instructions of unbounded length stop with condition code 3 after about this many bytes,
// which lets interruptions in; programs branch back to continue.
constexpr uint64_t kBytesPerExecution = 64 * 1024;

template <bool kReverse>
constexpr auto translate_and_test = character::translate_and_test<kReverse, CpuState, Instruction>;
constexpr auto move_string = character::move_string<CpuState, Instruction>;
constexpr auto compare_string = character::compare_string<CpuState, Instruction>;
constexpr auto search_string = character::search_string<uint8_t, CpuState, Instruction>;

constexpr auto mvcle =
    character::move_long_extended<uint8_t, kBytesPerExecution, CpuState, Instruction>;
constexpr auto clcle =
    character::compare_long_extended<uint8_t, kBytesPerExecution, CpuState, Instruction>;
constexpr auto checksum = character::checksum<kBytesPerExecution, CpuState, Instruction>;

constexpr std::array kStringRows{
    row<translate_and_test<true>, kNoStore>(0xD000, "TRTR", Format::kSS),

    row<mvcle, kEvenR1 | kEvenR3>(0xA800, "MVCLE", Format::kRS),
    row<clcle, kEvenR1 | kEvenR3 | kNoStore>(0xA900, "CLCLE", Format::kRS),
    row<checksum, kEvenR2 | kNoStore>(0xB241, "CKSM", Format::kRRE),
    row<move_string>(0xB255, "MVST", Format::kRRE),
    row<compare_string, kNoStore>(0xB25D, "CLST", Format::kRRE),
    row<search_string, kNoStore>(0xB25E, "SRST", Format::kRRE),
};

}  // namespace

Rows string_rows() {
  static constexpr auto kRows =
      s370x::executor::join(character_instructions::rows<S390Architecture>(), kStringRows);
  return kRows;
}

}  // namespace tormel::engine::s390x
