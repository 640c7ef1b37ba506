#pragma once

#include <cstdint>

#include "engine/target/s370x/arith/uint128.h"
#include "engine/target/s370x/tcg/storage_access.h"

// Packed-decimal fields of 1 to 16 bytes in storage, as the values that decimal arithmetic takes.
namespace tormel::engine::s370x {

Uint128 load_packed(CpuState& env, uint32_t address, uint32_t length);
// System/370 stores no data-exception code.
[[noreturn]] void decimal_data_exception(CpuState& env);
void store_packed(const TargetField& target, Uint128 field);

}  // namespace tormel::engine::s370x
