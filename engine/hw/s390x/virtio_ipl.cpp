/*
 * Boots a guest from a zIPL disk by following pointers from the boot record to the program table,
 * then to one entry's component table, whose load components are copied into guest storage. The
 * walk ends at an execute component, which turns its address into a start PSW at storage address
 * 0. Disk access goes through one bounds-checked read, and the first failure stops the walk with
 * its message in the shared error object. The entry number can be parsed from a load parameter
 * beforehand.
 */
#include "engine/hw/s390x/virtio_ipl.h"

#include <vector>

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kMagic[] = {0xA9, 0xC9, 0xD7, 0xD3};  // "zIPL"
constexpr uint64_t kBootRecordBlockSize = 512;
constexpr size_t kPointerSize = 16;
constexpr size_t kHeaderSize = 16;
constexpr size_t kComponentSize = 32;
constexpr uint8_t kComponentExecute = 1;
constexpr uint8_t kComponentLoad = 2;
// Each list block costs a read: a list that loops on itself is cut off here.
constexpr unsigned kMostListBlocks = 65536;

// `block` counts in units of this pointer's own `size`: block 10 of size 4096 starts at byte
// 40960.
struct BlockPointer {
  uint64_t block = 0;
  uint16_t size = 0;
  uint16_t more = 0;  // blocks after the first

  // Block 0 doubles as the end or empty mark. The boot record, which does sit there, is read
  // through a literal pointer that isn't tested for null.
  bool null() const { return block == 0; }
};

BlockPointer pointer_at(const uint8_t* at) {
  return {load_be<uint64_t>(at), load_be<uint16_t>(at + 8), load_be<uint16_t>(at + 10)};
}

bool has_magic(const std::vector<uint8_t>& block) {
  return block.size() >= sizeof kMagic && std::equal(std::begin(kMagic), std::end(kMagic), block.begin());
}

class BootMap {
 public:
  BootMap(block::Drive& drive, GuestMemory& memory, EngineError& error)
      : drive_(drive), memory_(memory), error_(error) {}

  bool load(unsigned entry) {
    std::vector<uint8_t> record;
    if (!read_block({.block = 0, .size = kBootRecordBlockSize}, "the boot record", record)) {
      return false;
    }
    if (!has_magic(record)) return error_.set("the disk has no zIPL boot record");
    std::vector<uint8_t> table;
    if (!read_block(pointer_at(&record[16]), "the program table", table)) return false;
    if (!has_magic(table)) return error_.set("the program table has no zIPL header");
    // Entry 0 follows the header at byte 16 and entry 3 is at byte 64, so a 512-byte table holds
    // entries 0 to 30. A larger number is reported like an empty slot.
    const size_t at = kHeaderSize + size_t{entry} * kPointerSize;
    const BlockPointer program = at + kPointerSize <= table.size() ? pointer_at(&table[at])
                                                                   : BlockPointer{};
    if (program.null()) return error_.set("the program table has no entry {}", entry);
    std::vector<uint8_t> components;
    if (!read_block(program, "the component table", components)) return false;
    if (!has_magic(components)) return error_.set("the component table has no zIPL header");
    for (size_t c = kHeaderSize; c + kComponentSize <= components.size(); c += kComponentSize) {
      const uint8_t* component = &components[c];
      const uint64_t address = load_be<uint64_t>(component + 24);
      switch (component[23]) {
        case kComponentLoad:
          if (!load_list(pointer_at(component), address)) return false;
          break;
        case kComponentExecute:
          // Components after this one are not looked at, so whatever the program needs loaded must
          // come before it in the table.
          return start_at(address);
        default:
          return error_.set("component {} of entry {} is of unknown type {}",
                            (c - kHeaderSize) / kComponentSize, entry, component[23]);
      }
    }
    return error_.set("entry {} has no program to start", entry);
  }

 private:
  bool read_block(const BlockPointer& pointer, std::string_view what, std::vector<uint8_t>& bytes) {
    if (!valid_size(pointer.size)) return error_.set("{} has a block size of {}", what, pointer.size);
    bytes.resize(pointer.size);
    return read(pointer.block, pointer.size, bytes, what);
  }

  // Powers of two from 512 to 4096. This also keeps zero away from the division in read().
  static bool valid_size(uint16_t size) {
    return size >= 512 && size <= 4096 && (size & (size - 1)) == 0;
  }

  bool read(uint64_t block, uint16_t size, std::span<uint8_t> bytes, std::string_view what) {
    // Dividing first keeps `block * size` from overflowing, and the second test then cannot wrap
    // below zero. On a 1 MiB disk with 4096-byte blocks, block 256 passes the first test but
    // leaves 0 bytes, so the second refuses it.
    if (block > drive_.length() / size || bytes.size() > drive_.length() - block * size) {
      return error_.set("{} lies beyond the disk's end (block {})", what, block);
    }
    const int result = drive_.read(block * size, bytes);
    if (result < 0) return error_.set("cannot read block {} of the disk: error {}", block, -result);
    return true;
  }

  // Loads the blocks of a block list one after the other from `address` on.
  bool load_list(BlockPointer list, uint64_t address) {
    std::vector<uint8_t> pointers;
    for (unsigned blocks = 0; blocks < kMostListBlocks; ++blocks) {
      if (!read_block(list, "a block list", pointers)) return false;
      const size_t count = pointers.size() / kPointerSize;
      for (size_t i = 0; i < count; ++i) {
        const BlockPointer pointer = pointer_at(&pointers[i * kPointerSize]);
        // Tested before the last-slot case, so a null there ends the list too instead of being
        // followed.
        if (pointer.null()) return true;
        // The last slot links onward rather than naming data: a 512-byte list block has 32 slots,
        // 31 of them for data.
        if (i == count - 1) {
          list = pointer;  // the next list block
          break;
        }
        if (!load_blocks(pointer, address)) return false;
      }
    }
    return error_.set("a block list goes on past {} blocks", kMostListBlocks);
  }

  // Advances `address` past what it loaded, so the next pointer's blocks follow without a gap.
  bool load_blocks(const BlockPointer& pointer, uint64_t& address) {
    if (!valid_size(pointer.size)) return error_.set("a block list names blocks of {} bytes", pointer.size);
    // Widened before multiplying: `more` = 7 with 4096-byte blocks gives 32768 bytes, while the
    // largest run is 256 MiB.
    const uint64_t length = (uint64_t{pointer.more} + 1) * pointer.size;
    if (!memory_.contains(address, length)) {
      return error_.set("blocks {} to {} go to {:x}, outside storage", pointer.block,
                        pointer.block + pointer.more, address);
    }
    if (!read(pointer.block, pointer.size, {memory_.data() + address, length}, "a loaded block")) {
      return false;
    }
    address += length;
    return true;
  }

  // Runs after the loads, so the PSW replaces anything a component put in the first 8 bytes. An
  // address of 0x80010000 is masked to 0x10000 and stored as 0x0008000080010000.
  bool start_at(uint64_t psw_address) {
    const uint64_t address = psw_address & 0x7FFFFFFF;
    if (!memory_.contains(address, 2)) return error_.set("the program starts at {:x}, outside storage", address);
    // Bit 12 (the short form) and 31-bit addressing.
    store_be<uint64_t>(memory_.data(), 0x0008000080000000 | address);
    return true;
  }

  block::Drive& drive_;
  GuestMemory& memory_;
  EngineError& error_;
};

}  // namespace

// Reads leading EBCDIC digits and stops at the first other byte: F1 F2 40 gives 12, and no digits
// give 0. The limit is tested before a digit is added, so the result reaches 9999 at most.
unsigned boot_entry(std::span<const uint8_t> loadparm) {
  unsigned entry = 0;
  for (const uint8_t c : loadparm) {
    if (c < 0xF0 || c > 0xF9 || entry > 999) break;
    entry = entry * 10 + (c - 0xF0);
  }
  return entry;
}

bool load_virtio_disk(block::Drive& drive, GuestMemory& memory, unsigned entry,
                      EngineError& error) {
  // start_at() writes its 8-byte PSW at address 0 without a check of its own and relies on this
  // one.
  if (!memory.contains(0, 8)) return error.set("storage is too small to load into");
  return BootMap(drive, memory, error).load(entry);
}

}  // namespace tormel::engine::s390x
