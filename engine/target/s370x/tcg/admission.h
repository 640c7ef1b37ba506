#pragma once

#include <cstdint>

// Which opcodes (first byte << 8 | secondary opcode) a System/370 processor may execute.
namespace tormel::engine::s370x {

bool is_base_opcode(uint16_t opcode);

// Admitted only while the machine property s370-ext is on.
bool is_extension_opcode(uint16_t opcode);

}  // namespace tormel::engine::s370x
