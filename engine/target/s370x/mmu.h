#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/storage_keys.h"

// From logical to absolute addresses: dynamic address translation, prefixing and protection.
namespace tormel::engine::s370x {

inline constexpr uint32_t kCr0LowAddressProtection = word_bit(3);
inline constexpr uint32_t kCr0TranslationFormat = 0x00F80000;  // page and segment size

// Why a walk failed; the values are the condition codes of LOAD REAL ADDRESS.
enum class WalkDetail : uint8_t {
  kNone = 0,
  kSegmentInvalid = 1,
  kPageInvalid = 2,
  kLengthExceeded = 3,
};

struct DatWalk {
  ProgramCode code = ProgramCode::kNone;
  WalkDetail detail = WalkDetail::kNone;
  uint32_t real_page = 0;
  uint32_t entry_address = 0;  // of the last table entry looked at
};

struct Translation {
  ProgramCode code = ProgramCode::kNone;
  uint32_t absolute = 0;
  Reuse reuse;
};

uint32_t s370_apply_prefix(const CpuState& env, uint32_t real_address);

// Whether the whole page lies in storage.
bool s370_page_valid(const CpuState& env, uint32_t absolute_page);

// Walks the segment and page tables, whatever the PSW's DAT bit.
DatWalk s370_dat_walk(const CpuState& env, uint32_t virtual_address);

// Both check protection with `key` and record the access in the storage keys. The first follows the
// PSW's DAT bit and notes the translation-exception address.
Translation s370_mmu_translate(CpuState& env, uint32_t address, Access access, uint8_t key);
Translation s370_real_translate(CpuState& env, uint32_t address, Access access, uint8_t key);

MmuIndex s370_cpu_mmu_index(const CpuState& env);

// Translates under the current PSW, caches what may be reused and returns the host address, which
// is good up to the end of the 2 KB block. Raises the access exception if there is one.
uint8_t* s390_cpu_tlb_fill(CpuState& env, uint32_t address, Access access);

// Must follow every change of the PSW key or DAT bit.
void s370_psw_key_changed(CpuState& env);

// Must follow everything else that can change the outcome of a translation.
void s370_dat_generation_bump(CpuState& env);

}  // namespace tormel::engine::s370x
