// Loads and stores that take place only when the condition code is one that M3 selects. The
// operand is not accessed otherwise. Those on the right words of registers are among the rows that
// both processors share (s370x/tcg/load_store_instructions.h).

#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace shared = load_store_instructions;

template <typename T>
constexpr auto register2 = shared::register_source<T, CpuState, Instruction>;
template <typename T>
constexpr auto storage2 = shared::storage_source<T, CpuState, Instruction>;

template <typename T, auto kSource>
constexpr auto load_on_condition =
    shared::on_condition<shared::load_part<kSource, T, 0, CpuState, Instruction>, CpuState,
                         Instruction>;
template <typename T>
constexpr auto store_on_condition =
    shared::on_condition<shared::store_register<T, 0, CpuState, Instruction>, CpuState,
                         Instruction>;

constexpr InstructionRow kRows[] = {
    row<load_on_condition<uint64_t, register2<uint64_t>>>(0xB9E2, "LOCGR", Format::kRRF),
    row<load_on_condition<uint64_t, storage2<uint64_t>>, kNoStore>(0xEBE2, "LOCG", Format::kRSY),
    row<store_on_condition<uint64_t>>(0xEBE3, "STOCG", Format::kRSY),
};

}  // namespace

Rows on_condition_rows() { return kRows; }

}  // namespace tormel::engine::s390x
