/*
 * Binds the shared load and store templates to this processor's state and instruction types, and
 * lists the resulting handlers with their opcodes, names, formats and flags. A load is put
 * together from two parts: a source that fetches and extends the operand, and load_word, which
 * places it in the register. The conditional forms wrap such a finished handler once more.
 * load_store_rows hands the table out, and nothing here keeps state of its own.
 */
#include "engine/target/s370x/tcg/load_store.h"

#include "engine/target/s370x/tcg/extension/families.h"

namespace tormel::engine::s370x::extension {
namespace {

namespace shared = load_store_instructions;

// The sources and loads that the z/Architecture processor has too, at the width of a System/370
// register.
template <typename T>
constexpr auto register2 = shared::register_source<T, CpuState, Instruction>;
// T is the type of the operand in storage, and its signedness picks the extension: a byte 80
// becomes FFFFFF80 through int8_t (LB) and 00000080 through uint8_t (LLC).
template <typename T>
constexpr auto storage2 = shared::storage_source<T, CpuState, Instruction>;
template <typename T>
constexpr auto immediate2 = shared::immediate_source<T, CpuState, Instruction>;
template <typename T>
constexpr auto relative_long2 = shared::relative_long_source<T, CpuState, Instruction>;
template <auto kSource>
constexpr auto load_word = shared::load_part<kSource, uint32_t, 0, CpuState, Instruction>;

constexpr auto load_address_relative = shared::load_address_relative<CpuState, Instruction>;
template <typename T>
constexpr auto store_relative_long = shared::store_relative_long<T, CpuState, Instruction>;
// At shift 0 a 32-bit immediate covers the whole of a 32-bit register, so LLILF and IILF leave the
// same result here.
template <typename T>
constexpr auto load_logical_immediate = shared::load_logical_immediate<T, 0, CpuState, Instruction>;
template <typename T>
constexpr auto insert_immediate = shared::insert_immediate<T, 0, CpuState, Instruction>;

template <typename T>
constexpr auto load_reversed = shared::load_reversed<T, CpuState, Instruction>;
template <typename T>
constexpr auto store_reversed = shared::store_reversed<T, CpuState, Instruction>;
// Reverses the bytes of the word: 01020304 in R2 becomes 04030201 in R1.
constexpr auto load_reversed_register =
    shared::load_reversed_register<uint32_t, CpuState, Instruction>;

// Takes a complete handler as its argument, so LOCR, LOC and STOC share the code of the
// unconditional load and store.
template <auto kHandler>
constexpr auto on_condition = shared::on_condition<kHandler, CpuState, Instruction>;

// T is the width of the storage operand, not of a register, which is why the 64-bit MVGHI can
// exist beside 32-bit registers.
template <typename T>
constexpr auto move_immediate = load_store_instructions::move_immediate<T, CpuState, Instruction>;

// A prefetch is a hint without a result, so the operand address is not even formed and a bad one
// cannot interrupt.
void prefetch(CpuState&, const Instruction&) noexcept {}

// Rows that read storage without writing it carry kNoStore; a new row of that kind needs it too.
constexpr InstructionRow kRows[] = {
    row<load_word<immediate2<int32_t>>>(0xA708, "LHI", Format::kRI),
    row<insert_immediate<uint32_t>>(0xC009, "IILF", Format::kRIL),
    row<load_logical_immediate<uint32_t>>(0xC00F, "LLILF", Format::kRIL),
    row<load_word<register2<int8_t>>>(0xB926, "LBR", Format::kRRE),
    row<load_word<register2<int16_t>>>(0xB927, "LHR", Format::kRRE),
    row<load_word<register2<uint8_t>>>(0xB994, "LLCR", Format::kRRE),
    row<load_word<register2<uint16_t>>>(0xB995, "LLHR", Format::kRRE),
    row<load_word<storage2<uint32_t>>, kNoStore>(0xE358, "LY", Format::kRXY),
    row<load_word<storage2<int8_t>>, kNoStore>(0xE376, "LB", Format::kRXY),
    row<load_word<storage2<int16_t>>, kNoStore>(0xE378, "LHY", Format::kRXY),
    row<load_word<storage2<uint8_t>>, kNoStore>(0xE394, "LLC", Format::kRXY),
    row<load_word<storage2<uint16_t>>, kNoStore>(0xE395, "LLH", Format::kRXY),
    row<store_register<uint32_t>>(0xE350, "STY", Format::kRXY),

    row<load_address_relative>(0xC000, "LARL", Format::kRIL),
    row<load_word<relative_long2<uint16_t>>, kNoStore>(0xC402, "LLHRL", Format::kRIL),
    row<load_word<relative_long2<int16_t>>, kNoStore>(0xC405, "LHRL", Format::kRIL),
    row<load_word<relative_long2<uint32_t>>, kNoStore>(0xC40D, "LRL", Format::kRIL),
    row<store_relative_long<uint16_t>>(0xC407, "STHRL", Format::kRIL),
    row<store_relative_long<uint32_t>>(0xC40F, "STRL", Format::kRIL),

    row<load_reversed_register>(0xB91F, "LRVR", Format::kRRE),
    row<load_reversed<uint32_t>, kNoStore>(0xE31E, "LRV", Format::kRXY),
    row<load_reversed<uint16_t>, kNoStore>(0xE31F, "LRVH", Format::kRXY),
    row<store_reversed<uint32_t>>(0xE33E, "STRV", Format::kRXY),
    row<store_reversed<uint16_t>>(0xE33F, "STRVH", Format::kRXY),

    row<on_condition<load_word<register2<uint32_t>>>>(0xB9F2, "LOCR", Format::kRRF),
    row<on_condition<load_word<storage2<uint32_t>>>, kNoStore>(0xEBF2, "LOC", Format::kRSY),
    row<on_condition<store_register<uint32_t>>>(0xEBF3, "STOC", Format::kRSY),

    row<move_immediate<uint16_t>>(0xE544, "MVHHI", Format::kSIL),
    row<move_immediate<uint64_t>>(0xE548, "MVGHI", Format::kSIL),
    row<move_immediate<uint32_t>>(0xE54C, "MVHI", Format::kSIL),

    row<prefetch>(0xC602, "PFDRL", Format::kRIL),
    row<prefetch>(0xE336, "PFD", Format::kRXY),
};

}  // namespace

Rows load_store_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
