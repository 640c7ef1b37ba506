// The loads and stores of general registers that only the z/Architecture processor has, and LOAD
// ADDRESS EXTENDED. Those that the System/370 processor has too are listed once for both
// (s370x/tcg/load_store_instructions.h).

#include "engine/target/s390x/tcg/load_store.h"

#include <array>
#include <bit>
#include <limits>
#include <type_traits>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s390x/tcg/fixed_point.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace shared = load_store_instructions;

using fixed::immediate2;
using fixed::register2;
using fixed::relative_long2;
using fixed::storage2;

// R1, or the part of it that T and kShift name, = the second operand.
template <auto kSource, typename T = uint64_t, unsigned kShift = 0>
constexpr auto load_register = shared::load_part<kSource, T, kShift, CpuState, Instruction>;

// The word is zero-extended and its leftmost bit dropped, so 81828384 in storage gives
// 0000000001828384.
uint64_t thirty_one_bits2(CpuState& env, const Instruction& in) {
  return storage2<uint32_t>(env, in) & 0x7FFFFFFF;
}

// Clears the left half of the register as well as bit 32: 1111111180000001 gives 1. It touches no
// storage and can raise no exception, unlike the form above.
uint64_t thirty_one_bit_register2(CpuState& env, const Instruction& in) noexcept {
  return env.gpr[in.r2] & 0x7FFFFFFF;
}

// T is the width of the immediate and kShift its distance from the right end of the register; the
// rest of the register becomes zero. With uint16_t and 32, 0x8001 gives 0000800100000000.
template <typename T, unsigned kShift>
constexpr auto load_logical_immediate =
    shared::load_logical_immediate<T, kShift, CpuState, Instruction>;
// Takes the same T and kShift as the loads above, but the rest of the register keeps its value:
// 0x8001 inserted at 32 into a register full of 11 bytes gives 1111800111111111.
template <typename T, unsigned kShift>
constexpr auto insert_immediate = shared::insert_immediate<T, kShift, CpuState, Instruction>;

// kShift counts the bits to the right of the stored part. For a register holding 0102030405060708,
// uint16_t with shift 0 stores 0708, and with shift 32 it stores 0304, the right end of the high
// word.
template <typename T, unsigned kShift = 0>
constexpr auto store_register = shared::store_register<T, kShift, CpuState, Instruction>;

template <typename T>
constexpr auto store_relative_long = shared::store_relative_long<T, CpuState, Instruction>;

// The address is computed but no operand is accessed, so the row needs no storage flag.
constexpr auto load_address = shared::load_address<CpuState, Instruction>;

// LOAD ADDRESS EXTENDED also names the address space in the access register: the one that the
// PSW's address-space control selects, or in the access-register mode the base register's.
void load_address_extended(CpuState& env, const Instruction& in) noexcept {
  static constexpr uint32_t kPrimary = 0;
  static constexpr uint32_t kSecondary = 1;
  static constexpr uint32_t kHome = 2;
  // Stays as it is for address-space control 0, the primary-space mode, which has no case below.
  uint32_t alet = kPrimary;
  switch ((env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift) {
    case 1:
      // An operand without a base register has no access register to consult and names the primary
      // space. Testing for kZeroRegister first also keeps that marker from being used as an index
      // into the access registers.
      alet = in.b2 == kZeroRegister ? kPrimary : env.aregs[in.b2];
      break;
    case 2:
      alet = kSecondary;
      break;
    case 3:
      alet = kHome;
      break;
  }
  // The address is complete before R1 is written, so R1 may also be the base or index register.
  // Below the 64-bit mode set_address keeps the left half of R1.
  set_address(env, in.r1, address2(env, in));
  // Written last, because R1 may be the base register too: in the access-register mode `alet` must
  // come from its old contents. The access register is replaced in every mode, even when R1
  // receives an address in the primary space.
  env.aregs[in.r1] = alet;
}

template <typename T>
constexpr auto move_immediate = shared::move_immediate<T, CpuState, Instruction>;

// Reversal covers just the bytes of T. The 64-bit form turns 0102030405060708 into
// 0807060504030201.
template <typename T>
constexpr auto load_reversed_register = shared::load_reversed_register<T, CpuState, Instruction>;
template <typename T>
constexpr auto load_reversed = shared::load_reversed<T, CpuState, Instruction>;
template <typename T>
constexpr auto store_reversed = shared::store_reversed<T, CpuState, Instruction>;

// kShift chooses the word of the register that the four mask bits refer to: 0 for the right word,
// 32 for the left. The mask bits stand for its bytes from left to right, while the storage bytes
// are consecutive. Mask 9 with shift 32 puts 81 and 82 into the first and fourth bytes of the
// register.
template <unsigned kShift>
constexpr auto insert_characters_under_mask =
    shared::insert_characters_under_mask<kShift, CpuState, Instruction>;
// The selected bytes are stored next to each other, without gaps. From 0102030405060708, mask 5
// with shift 32 stores 0204; a mask of zero stores nothing.
template <unsigned kShift>
constexpr auto store_characters_under_mask =
    shared::store_characters_under_mask<kShift, CpuState, Instruction>;
// The selected register bytes are compared as one unsigned string with the storage bytes, so bytes
// outside the chosen word or mask have no influence on the condition code.
template <unsigned kShift>
constexpr auto compare_characters_under_mask =
    shared::compare_characters_under_mask<kShift, CpuState, Instruction>;
constexpr auto insert_character = shared::insert_character<CpuState, Instruction>;

// With uint32_t, kShift names the half of each register that is loaded, and the other half is
// kept. Registers run from R1 to R3 and wrap from 15 to 0, so R1=15 and R3=0 means two registers.
template <typename T, unsigned kShift = 0>
constexpr auto load_multiple = shared::load_multiple<T, kShift, CpuState, Instruction>;
template <typename T, unsigned kShift = 0>
constexpr auto store_multiple = shared::store_multiple<T, kShift, CpuState, Instruction>;

// The rows that read storage without changing it carry kNoStore; a new load needs the flag and a
// new store must not have it. A one-byte operation code stands in the left byte, as in 0x5100;
// otherwise the two parts of the code are joined, so 0xE304 is E3 with 04. LGHI and LGFI can share
// a handler because the immediate is sign-extended the same way for both. The loads into high
// words pass uint32_t as the part, so LHH extends 8182 to FFFF8182 and leaves the right half
// alone.
constexpr std::array kOwnRows{
    // Registers.
    row<load_register<register2<uint64_t>>>(0xB904, "LGR", Format::kRRE),
    row<load_register<register2<int8_t>>>(0xB906, "LGBR", Format::kRRE),
    row<load_register<register2<int16_t>>>(0xB907, "LGHR", Format::kRRE),
    row<load_register<register2<int32_t>>>(0xB914, "LGFR", Format::kRRE),
    row<load_register<register2<uint32_t>>>(0xB916, "LLGFR", Format::kRRE),
    row<load_register<thirty_one_bit_register2>>(0xB917, "LLGTR", Format::kRRE),
    row<load_register<register2<uint8_t>>>(0xB984, "LLGCR", Format::kRRE),
    row<load_register<register2<uint16_t>>>(0xB985, "LLGHR", Format::kRRE),
    row<load_reversed_register<uint64_t>>(0xB90F, "LRVGR", Format::kRRE),

    // Immediates.
    row<load_register<immediate2<int32_t>>>(0xA709, "LGHI", Format::kRI),
    row<load_register<immediate2<int32_t>>>(0xC001, "LGFI", Format::kRIL),
    row<load_logical_immediate<uint16_t, 48>>(0xA50C, "LLIHH", Format::kRI),
    row<load_logical_immediate<uint16_t, 32>>(0xA50D, "LLIHL", Format::kRI),
    row<load_logical_immediate<uint32_t, 32>>(0xC00E, "LLIHF", Format::kRIL),
    row<insert_immediate<uint16_t, 48>>(0xA500, "IIHH", Format::kRI),
    row<insert_immediate<uint16_t, 32>>(0xA501, "IIHL", Format::kRI),
    row<insert_immediate<uint32_t, 32>>(0xC008, "IIHF", Format::kRIL),

    // Loads from storage.
    row<load_register<storage2<uint64_t>>, kNoStore>(0xE304, "LG", Format::kRXY),
    row<load_register<storage2<int32_t>>, kNoStore>(0xE314, "LGF", Format::kRXY),
    row<load_register<storage2<int16_t>>, kNoStore>(0xE315, "LGH", Format::kRXY),
    row<load_register<storage2<uint32_t>>, kNoStore>(0xE316, "LLGF", Format::kRXY),
    row<load_register<thirty_one_bits2>, kNoStore>(0xE317, "LLGT", Format::kRXY),
    row<load_register<storage2<int8_t>>, kNoStore>(0xE377, "LGB", Format::kRXY),
    row<load_register<storage2<uint8_t>>, kNoStore>(0xE390, "LLGC", Format::kRXY),
    row<load_register<storage2<uint16_t>>, kNoStore>(0xE391, "LLGH", Format::kRXY),
    row<load_reversed<uint64_t>, kNoStore>(0xE30F, "LRVG", Format::kRXY),
    row<insert_character, kNoStore>(0xE373, "ICY", Format::kRXY),
    row<insert_characters_under_mask<0>, kNoStore>(0xEB81, "ICMY", Format::kRSY),
    row<insert_characters_under_mask<32>, kNoStore>(0xEB80, "ICMH", Format::kRSY),
    row<compare_characters_under_mask<0>, kNoStore>(0xEB21, "CLMY", Format::kRSY),
    row<compare_characters_under_mask<32>, kNoStore>(0xEB20, "CLMH", Format::kRSY),
    // The high words.
    row<load_register<storage2<uint32_t>, uint32_t, 32>, kNoStore>(0xE3CA, "LFH", Format::kRXY),
    row<load_register<storage2<int8_t>, uint32_t, 32>, kNoStore>(0xE3C0, "LBH", Format::kRXY),
    row<load_register<storage2<uint8_t>, uint32_t, 32>, kNoStore>(0xE3C2, "LLCH", Format::kRXY),
    row<load_register<storage2<int16_t>, uint32_t, 32>, kNoStore>(0xE3C4, "LHH", Format::kRXY),
    row<load_register<storage2<uint16_t>, uint32_t, 32>, kNoStore>(0xE3C6, "LLHH", Format::kRXY),

    // Relative long.
    row<load_register<relative_long2<int16_t>>, kNoStore>(0xC404, "LGHRL", Format::kRIL),
    row<load_register<relative_long2<uint16_t>>, kNoStore>(0xC406, "LLGHRL", Format::kRIL),
    row<load_register<relative_long2<uint64_t>>, kNoStore>(0xC408, "LGRL", Format::kRIL),
    row<store_relative_long<uint64_t>>(0xC40B, "STGRL", Format::kRIL),
    row<load_register<relative_long2<int32_t>>, kNoStore>(0xC40C, "LGFRL", Format::kRIL),
    row<load_register<relative_long2<uint32_t>>, kNoStore>(0xC40E, "LLGFRL", Format::kRIL),

    // Stores.
    row<store_register<uint64_t>>(0xE324, "STG", Format::kRXY),
    row<store_register<uint16_t>>(0xE370, "STHY", Format::kRXY),
    row<store_register<uint8_t>>(0xE372, "STCY", Format::kRXY),
    row<store_register<uint32_t, 32>>(0xE3CB, "STFH", Format::kRXY),
    row<store_register<uint16_t, 32>>(0xE3C7, "STHH", Format::kRXY),
    row<store_register<uint8_t, 32>>(0xE3C3, "STCH", Format::kRXY),
    row<store_reversed<uint64_t>>(0xE32F, "STRVG", Format::kRXY),
    row<store_characters_under_mask<0>>(0xEB2D, "STCMY", Format::kRSY),
    row<store_characters_under_mask<32>>(0xEB2C, "STCMH", Format::kRSY),
    row<move_immediate<uint8_t>>(0xEB52, "MVIY", Format::kSIY),

    // Multiple registers.
    row<load_multiple<uint32_t>, kNoStore>(0xEB98, "LMY", Format::kRSY),
    row<load_multiple<uint32_t, 32>, kNoStore>(0xEB96, "LMH", Format::kRSY),
    row<load_multiple<uint64_t>, kNoStore>(0xEB04, "LMG", Format::kRSY),
    row<store_multiple<uint32_t>>(0xEB90, "STMY", Format::kRSY),
    row<store_multiple<uint32_t, 32>>(0xEB26, "STMH", Format::kRSY),
    row<store_multiple<uint64_t>>(0xEB24, "STMG", Format::kRSY),

    // Addresses.
    row<load_address>(0xE371, "LAY", Format::kRXY),
    row<load_address_extended>(0x5100, "LAE", Format::kRX),
    row<load_address_extended>(0xE375, "LAEY", Format::kRXY),
};

}  // namespace

Rows load_store_rows() {
  // The shared rows and the own rows become one table at compile time. It is static so that the
  // result can go on referring to it after the return.
  static constexpr auto kRows =
      s370x::executor::join(load_store_instructions::rows<S390Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s390x
