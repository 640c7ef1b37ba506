#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"

// The program-status word in its two formats, BC and EC.
namespace tormel::engine::s370x {

// Installs a PSW from its form in storage. An invalid one leaves a specification exception pending.
void s370_load_psw(CpuState& env, uint64_t psw);

// The storage form of the current PSW. Only the BC format has room for the code and the length.
uint64_t s370_make_old_psw(const CpuState& env, uint16_t interruption_code,
                           uint8_t instruction_length);

// Installs a mask word and an address. A wait PSW halts the processor; one that nothing can end
// asks the machine to shut down if its address ends in FFF, and else reports a guest panic.
void s370_cpu_set_psw(CpuState& env, uint64_t mask, uint32_t address);

// The mask word with the current condition code.
uint64_t s390_cpu_get_psw_mask(const CpuState& env);

// The first byte of the PSW's storage form. Setting raises the specification exception for a byte
// that is invalid in EC mode.
uint8_t s370_get_system_mask(const CpuState& env);
void s370_set_system_mask(CpuState& env, uint8_t mask);

// These three may be called from control rows only.
void s370_set_psw_key(CpuState& env, uint8_t key);
void s370_set_program_mask(CpuState& env, uint8_t mask);
// Neither PSW format can hold the 31-bit mode, so the next interruption or LOAD PSW ends it.
void s370_set_31_bit_addressing(CpuState& env, bool on);

}  // namespace tormel::engine::s370x
