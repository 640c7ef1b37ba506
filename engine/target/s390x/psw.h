#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"

// The 16-byte PSW, and the 8-byte form that LOAD PSW and the IPL PSW still use.
namespace tormel::engine::s390x {

// kNone, or kSpecification for a PSW that the architecture makes an early exception: a reserved
// bit, bit 12, the extended-addressing bit without the basic one, or an address beyond its mode.
ProgramCode s390_check_psw(uint64_t mask, uint64_t address);

// The 16-byte PSW that an 8-byte one stands for: its bit 12, which must be one, comes in as zero,
// and its bits 33-63 become the address. kSpecification for a zero bit 12.
ProgramCode s390_expand_short_psw(uint64_t short_psw, Psw& psw);

// Installs a PSW, also an invalid one: the program interruption that it then causes stores it as
// the old PSW. Returns what s390_check_psw says of it.
ProgramCode s390_install_psw(CpuState& env, uint64_t mask, uint64_t address);

// The mask word with the current condition code.
uint64_t s390_psw_mask(const CpuState& env);

// The storage form of the current PSW, big-endian.
void s390_store_psw(const CpuState& env, uint8_t* to);
Psw s390_read_psw(const uint8_t* from);

}  // namespace tormel::engine::s390x
