/*
 * Takes the storage accesses that the inline fast paths in storage_access.h could not finish. A
 * range is split at the key-block boundary, both pieces are resolved to host addresses, and the
 * bytes move through the resulting Field. Since resolving comes before any byte is written, an
 * access exception on the second piece leaves storage as it was.
 */
#include "engine/target/s370x/tcg/storage_access.h"

#include <algorithm>

#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/per.h"

namespace tormel::engine::s370x {
namespace general_path {
namespace {

const uint8_t* resolve_for_read(CpuState& env, uint32_t address, uint32_t length) {
  if (const uint8_t* host = cached_for_read(env, address, length)) return host;
  return s390_cpu_tlb_fill(env, address, Access::kLoad);
}

uint8_t* resolve_for_write(CpuState& env, uint32_t address, uint32_t length) {
  if (uint8_t* host = cached_for_write(env, address, length)) return host;
  // The fill comes first because watch_store compares host addresses, which exist once the
  // translation has succeeded. The cached path above has already done its own watch.
  uint8_t* host = s390_cpu_tlb_fill(env, address, Access::kStore);
  watch_store(env, host, length);
  return host;
}

// Each 2 KB block has a key of its own, so a range is resolved block by block.
template <typename Byte>
Field<Byte> resolve_pieces(CpuState& env, uint32_t address, uint32_t length,
                           Byte* (*resolve)(CpuState&, uint32_t, uint32_t)) {
  // With 2 KB blocks, 4 bytes at 0x17FE give a first piece of 2 bytes and a second at 0x1800. A
  // longer range than one block would need a third piece, which Field cannot hold.
  const uint32_t first_length = std::min(length, bytes_to_block_end(address));
  Byte* first = resolve(env, address, first_length);
  if (first_length == length) return {first, length};
  Byte* second = resolve(env, env.wrap(address + first_length), length - first_length);
  return {first, first_length, second, length};
}

}  // namespace

SourceField source_field(CpuState& env, uint32_t address, uint32_t length) {
  return resolve_pieces(env, address, length, resolve_for_read);
}

TargetField target_field(CpuState& env, uint32_t address, uint32_t length) {
  const TargetField field = resolve_pieces(env, address, length, resolve_for_write);
  // Comes after both pieces are resolved and covers the whole operand, so a split store is still
  // one event.
  per_storage_event(env, kPerStorageAlteration, address, length);
  return field;
}

uint64_t load(CpuState& env, uint32_t address, uint32_t length) {
  const SourceField field = general_path::source_field(env, address, length);
  uint64_t value = 0;
  for (uint32_t i = 0; i < length; ++i) value = value << 8 | field[i];
  return value;
}

void store(CpuState& env, uint32_t address, uint32_t length, uint64_t value) {
  const TargetField field = general_path::target_field(env, address, length);
  // Runs from the last byte back, taking the low byte of value each time: 0x1234 over two bytes
  // stores 34 at offset 1, then 12 at offset 0.
  for (uint32_t i = length; i-- > 0; value >>= 8) field[i] = value;
}

}  // namespace general_path

void load_bytes(CpuState& env, uint32_t address, std::span<uint8_t> bytes) {
  const SourceField field = source_field(env, address, bytes.size());
  for (uint32_t i = 0; i < field.size(); ++i) bytes[i] = field[i];
}

void store_bytes(CpuState& env, uint32_t address, std::span<const uint8_t> bytes) {
  const TargetField field = target_field(env, address, bytes.size());
  for (uint32_t i = 0; i < field.size(); ++i) field[i] = bytes[i];
}

}  // namespace tormel::engine::s370x
