/*
 * Turns guest addresses into host pointers, or leaves through a program interruption when an
 * access is not allowed. The PSW, and in access-register mode the operand's base register, give an
 * AccessPath of space and key; translate_access then checks protection, translates, checks the
 * storage key and refills the TLB. Ordinary operands try the TLB first, while those with an
 * explicit path go straight to translate_access. The selected TLB table must match the PSW, which
 * is what psw_changed sees to.
 */
#include "engine/target/s390x/tcg/storage_access.h"

#include <algorithm>

#include "engine/platform/trace.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/instruction_row.h"

namespace tormel::engine::s390x {
namespace {

using s370x::Access;

// Values of the PSW's address-space field once shifted down. The remaining one, 3, is the home
// space.
constexpr uint64_t kPswSpacePrimary = 0;
constexpr uint64_t kPswSpaceAccessRegister = 1;
constexpr uint64_t kPswSpaceSecondary = 2;
// Counts in the upper half of dat_generation, so a bump leaves the lower 32 bits as they are.
constexpr uint64_t kDatGenerationStep = uint64_t{1} << 32;

uint64_t space_of_psw(const CpuState& env) {
  return (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift;
}

// kReal takes the default as well; raise_protection passes it here for accesses without DAT.
AddressSpace dat_space(OperandSpace space) {
  switch (space) {
    case OperandSpace::kSecondary:
      return AddressSpace::kSecondary;
    case OperandSpace::kHome:
      return AddressSpace::kHome;
    default:
      return AddressSpace::kPrimary;
  }
}

// Control registers 1, 7 and 13 hold the primary, secondary and home ASCE. translate_access deals
// with real addresses before it would ask for one.
uint64_t asce_of(const CpuState& env, OperandSpace space) {
  switch (space) {
    case OperandSpace::kSecondary:
      return env.cregs[7];
    case OperandSpace::kHome:
      return env.cregs[13];
    default:
      return env.cregs[1];
  }
}

// Key 0 uses tables 0-3 and any other key the same spaces 4 higher: secondary under key 8 is 1 + 4
// = 5, kSecondaryKeyed.
MmuIndex index_of(OperandSpace space, uint8_t key) {
  const unsigned keyed = key != 0 ? kMmuKeyed : 0;
  switch (space) {
    case OperandSpace::kPrimary:
      return static_cast<MmuIndex>(keyed + static_cast<unsigned>(MmuIndex::kPrimary));
    case OperandSpace::kSecondary:
      return static_cast<MmuIndex>(keyed + static_cast<unsigned>(MmuIndex::kSecondary));
    case OperandSpace::kHome:
      return static_cast<MmuIndex>(keyed + static_cast<unsigned>(MmuIndex::kHome));
    case OperandSpace::kReal:
      break;
  }
  return static_cast<MmuIndex>(keyed + static_cast<unsigned>(MmuIndex::kReal));
}

// What an access under `key` to a frame with `key_byte` may repeat without a check: the key must
// permit it and the access must have nothing left to record.
bool key_permits_reuse(uint8_t key_byte, Access access, uint8_t key) {
  const bool key_matches = key == 0 || key == key_byte >> kKeyAccessShift;
  // Without the change bit, a store must keep taking the checked path, or the first change to the
  // frame would go unrecorded.
  if (access == Access::kStore) return key_matches && (key_byte & kKeyChange);
  // A key that does not match may still fetch unless the frame is fetch-protected, but the
  // reference bit must be set already.
  return (key_matches || !(key_byte & kKeyFetchProtection)) && (key_byte & kKeyReference);
}

[[noreturn]] void raise_protection(CpuState& env, const AccessPath& path, uint64_t address) {
  // Set before the exit, which does not return. The page address leaves the low 12 bits free for
  // the space: 0x12345 contributes 0x12000.
  env.translation_exception_id = (address & kPageMask) | static_cast<uint64_t>(dat_space(path.space));
  tcg_program_interrupt_exit(ProgramCode::kProtection);
}

const uint8_t* resolve_for_read(CpuState& env, uint64_t address, uint64_t length) {
  if (const uint8_t* host = cached_for_read(env, address, length)) return host;
  return translate_access(env, operand_path(env, address), address, Access::kLoad);
}

uint8_t* resolve_for_write(CpuState& env, uint64_t address, uint64_t length) {
  if (uint8_t* host = cached_for_write(env, address, length)) return host;
  uint8_t* host = translate_access(env, operand_path(env, address), address, Access::kStore);
  // Comes after the translation, so a store that was refused is never reported.
  watch_store(env, host, length);
  return host;
}

// Each 4 KiB frame has a key and a translation of its own, so a range is resolved frame by frame.
template <typename Byte, typename Resolve>
Field<Byte> resolve_pieces(CpuState& env, uint64_t address, uint64_t length, Resolve resolve) {
  // With 4 KiB frames, 16 bytes at 0x1FFA split into 6 and 10. There are at most two pieces, so
  // the rest must fit in one frame.
  const uint64_t first_length = std::min(length, bytes_to_block_end(address));
  Byte* first = resolve(address, first_length);
  if (first_length == length) return {first, static_cast<uint32_t>(length)};
  // The second piece starts at the wrapped address, as an operand may run past the end of the
  // address space and go on at 0. It is resolved before the caller gets the field, so an exception
  // there comes before any byte is moved.
  Byte* second = resolve(env.wrap(address + first_length), length - first_length);
  return {first, static_cast<uint32_t>(first_length), second, static_cast<uint32_t>(length)};
}

}  // namespace

AccessPath current_path(const CpuState& env, uint8_t base) {
  AccessPath path{.key = env.psw.key()};
  // With DAT off, the space stays at the default of AccessPath and access registers play no part.
  if (!env.psw.has(kPswDat)) return path;
  switch (space_of_psw(env)) {
    case kPswSpacePrimary:
      path.space = OperandSpace::kPrimary;
      break;
    case kPswSpaceAccessRegister: {
      // Only the two special ALETs are known: there are no access lists.
      const uint32_t alet = base == kZeroRegister ? 0 : env.aregs[base];
      // ALET 0 means the primary space and 1 the secondary. Of the others, one with a bit among
      // its leftmost seven, such as 0x02000000, is a specification error; 2 fails as an ALEN
      // translation.
      if (alet > 1) {
        tcg_program_interrupt_exit(alet >> 25 != 0 ? kAletSpecification : kAlenTranslation);
      }
      path.space = alet == 0 ? OperandSpace::kPrimary : OperandSpace::kSecondary;
      break;
    }
    case kPswSpaceSecondary:
      path.space = OperandSpace::kSecondary;
      break;
    default:
      path.space = OperandSpace::kHome;
      break;
  }
  return path;
}

AccessPath operand_path(const CpuState& env, uint64_t address) {
  if (!in_access_register_mode(env)) return current_path(env);
  // The interpreter names its instruction; on blocks, every step that may touch storage names
  // itself before it does.
  const Instruction* running = env.running.instruction;
  if (running == nullptr && env.running.step != nullptr) running = &env.running.step->in;
  if (running == nullptr) return current_path(env);
  // The operand that the address lies in, or nearest behind: its base register names the access
  // register. Register operands (the RR and RRE forms) stand for their own base.
  const Instruction& in = *running;
  struct Candidate {
    uint8_t base;
    uint64_t start;
  };
  // The second operand comes first, and the strict comparison below lets it win when two
  // candidates start at the same address.
  Candidate candidates[4] = {{in.b2, address2(env, in)}, {in.b1, address1(env, in)}};
  size_t count = 2;
  // These two bring the candidates to four, the size of the array.
  if (in.row != nullptr && (in.row->format == Format::kRRE || in.row->format == Format::kRR ||
                            in.row->format == Format::kRRF)) {
    candidates[count++] = {in.r1, env.wrap(env.gpr[in.r1])};
    candidates[count++] = {in.r2, env.wrap(env.gpr[in.r2])};
  }
  const Candidate* best = &candidates[0];
  for (size_t i = 1; i < count; ++i) {
    // The unsigned distance wraps for an operand that starts behind the address, making it huge.
    // With starts 0x1000 and 0x3000, address 0x3008 picks the second (8 against 0x2008), but
    // 0x2FFF the first.
    if (address - candidates[i].start < address - best->start) best = &candidates[i];
  }
  return current_path(env, best->base);
}

AccessPath fetch_path(const CpuState& env) {
  AccessPath path{.key = env.psw.key(), .instruction_fetch = true};
  if (!env.psw.has(kPswDat)) return path;
  // Instructions come from the home space in home mode and from the primary space in the other
  // modes, even where operands use the secondary space or access registers.
  path.space = space_of_psw(env) == 3 ? OperandSpace::kHome : OperandSpace::kPrimary;
  return path;
}

const uint8_t* fetch_host(CpuState& env, uint64_t address) {
  // The selected table follows the operands' space, which in secondary mode is not the one that
  // instructions come from, so the TLB may be asked only under this condition.
  if (fetch_uses_tlb(env)) {
    if (const uint8_t* host = cached_for_read(env, address, 2)) return host;
  }
  return translate_access(env, fetch_path(env), address, Access::kLoad);
}

uint8_t* translate_access(CpuState& env, const AccessPath& path, uint64_t address, Access access) {
  const bool store = access == Access::kStore;
  // Looks at the address before translation, so this exception takes precedence over any that DAT
  // would raise.
  if (store && s390_low_address_protected(env, address)) raise_protection(env, path, address);

  uint64_t absolute = 0;
  bool dat_protected = false;
  if (path.space == OperandSpace::kReal) {
    absolute = s390_real_to_absolute(env, address);
    if (absolute >= env.storage.size()) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  } else {
    Translation translation;
    const ProgramCode code = s390_translate(env, asce_of(env, path.space), dat_space(path.space),
                                            address, store, translation);
    if (code != ProgramCode::kNone) {
      log_mask(LogItem::kMmu, "translation of 0x{:x} failed: code 0x{:x} teid 0x{:x}\n", address,
               static_cast<unsigned>(code), translation.teid);
      env.translation_exception_id = translation.teid;
      tcg_program_interrupt_exit(code);
    }
    absolute = translation.absolute;
    // A load may succeed on a page that DAT protects; the flag keeps the entry made below from
    // being writable.
    dat_protected = translation.dat_protected;
  }
  // Must precede the key functions and the host pointer, which need an absolute address that has a
  // key.
  if (!s390_has_key(env, absolute)) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  if (s390_key_access(env, absolute, address, access, path.key) != ProgramCode::kNone) {
    raise_protection(env, path, address);
  }

  // Keyed tables hold the translations of the PSW key alone.
  const uint64_t page = address & kPageMask;
  if (env.fast_paths && (path.key == 0 || path.key == env.psw.key())) {
    // Read after s390_key_access, so that reference and change bits recorded for this very access
    // already count.
    const uint8_t key_byte = s390_get_key(env, absolute);
    const bool readable = key_permits_reuse(key_byte, Access::kLoad, path.key);
    // Low-address protection is tested at the start of the page, not at the address: if the page's
    // first bytes are protected, the whole page must stay off the fast path for stores.
    const bool writable = key_permits_reuse(key_byte, Access::kStore, path.key) &&
                          !dat_protected && !s390_low_address_protected(env, page);
    env.tlb.insert(index_of(path.space, path.key), page, &env.storage[absolute & kPageMask],
                   readable, writable);
  }
  // Valid up to the end of this frame only; the next page may map elsewhere.
  return &env.storage[absolute];
}

void psw_changed(CpuState& env) {
  const uint8_t key = env.psw.key();
  // last_psw_key remembers the last nonzero key. Going from 8 to 0 and back keeps the keyed
  // tables, while 8 to 9 empties all four, as their entries were checked under key 8.
  if (key != 0 && key != env.last_psw_key) {
    env.last_psw_key = key;
    for (unsigned index = kMmuKeyed; index < 2 * kMmuKeyed; ++index) {
      env.tlb.flush(static_cast<MmuIndex>(index));
    }
  }
  // In this mode the space depends on each operand's base register, so no single table could
  // serve.
  if (env.psw.has(kPswDat) && space_of_psw(env) == kPswSpaceAccessRegister) {
    env.tlb.select(MmuIndex::kUncached);
  } else {
    env.tlb.select(index_of(current_path(env).space, key));
  }
}

void dat_generation_bump(CpuState& env) {
  env.dat_generation += kDatGenerationStep;
  env.tlb.flush_all();
}

void purge_own_tlb(CpuState& env, const TlbPurge& purge) {
  // The generation moves on even for a narrow purge; only the loss of TLB entries is limited.
  env.dat_generation += kDatGenerationStep;
  // Frames are compared as host addresses, hence the base of storage.
  env.tlb.flush(purge, env.storage.data());
}

namespace general_path {

SourceField source_field(CpuState& env, uint64_t address, uint64_t length) {
  return resolve_pieces<const uint8_t>(env, address, length, [&](uint64_t at, uint64_t size) {
    return resolve_for_read(env, at, size);
  });
}

TargetField target_field(CpuState& env, uint64_t address, uint64_t length) {
  return resolve_pieces<uint8_t>(env, address, length, [&](uint64_t at, uint64_t size) {
    return resolve_for_write(env, at, size);
  });
}

uint64_t load(CpuState& env, uint64_t address, uint64_t length) {
  const SourceField field = general_path::source_field(env, address, length);
  uint64_t value = 0;
  // Big-endian: bytes 12 34 give 0x1234. Beyond 8 bytes the leading ones would be shifted out.
  for (uint32_t i = 0; i < length; ++i) value = value << 8 | field[i];
  return value;
}

void store(CpuState& env, uint64_t address, uint64_t length, uint64_t value) {
  const TargetField field = general_path::target_field(env, address, length);
  // Runs from the last byte to the first, taking the value from its rightmost byte; what exceeds
  // the length is dropped. The test before the decrement keeps the unsigned index from wrapping.
  for (uint32_t i = length; i-- > 0; value >>= 8) field[i] = value;
}

}  // namespace general_path

SourceField source_field(CpuState& env, const AccessPath& path, uint64_t address,
                         uint64_t length) {
  // No TLB lookup here: it would answer for the PSW's key and space, not for those in `path`.
  return resolve_pieces<const uint8_t>(env, address, length, [&](uint64_t at, uint64_t) {
    return translate_access(env, path, at, Access::kLoad);
  });
}

TargetField target_field(CpuState& env, const AccessPath& path, uint64_t address,
                         uint64_t length) {
  return resolve_pieces<uint8_t>(env, address, length, [&](uint64_t at, uint64_t size) {
    uint8_t* host = translate_access(env, path, at, Access::kStore);
    watch_store(env, host, size);
    return host;
  });
}

void load_bytes(CpuState& env, uint64_t address, std::span<uint8_t> bytes) {
  const SourceField field = source_field(env, address, bytes.size());
  for (uint32_t i = 0; i < field.size(); ++i) bytes[i] = field[i];
}

void store_bytes(CpuState& env, uint64_t address, std::span<const uint8_t> bytes) {
  // The whole target is resolved before the first byte is written, so an exception in the second
  // frame leaves the first unchanged.
  const TargetField field = target_field(env, address, bytes.size());
  for (uint32_t i = 0; i < field.size(); ++i) field[i] = bytes[i];
}

}  // namespace tormel::engine::s390x
