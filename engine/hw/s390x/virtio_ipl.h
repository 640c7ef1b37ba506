#pragma once

#include <cstdint>
#include <span>

#include "engine/platform/block/drive.h"
#include "engine/platform/error.h"
#include "engine/platform/guest_memory.h"

// The firmware's part of a System Load from a virtio disk: the disk carries a zipl boot map of the
// kind written for SCSI and virtio disks, which the firmware follows by reading blocks.
//
// Block 0 holds the boot record: "zIPL" in EBCDIC, a version, and at 16 the block pointer of the
// program table. A block pointer is 16 bytes: the block number (u64), the block size (u16), the
// number of blocks after the first (u16) and 4 reserved bytes. The program table, after a 16-byte
// header that starts with the magic, holds one pointer per boot entry (entry 0 the default), each
// to a component table: a 16-byte header with the magic, then 32-byte components, each a block
// pointer, a type at 23 (2: load, 1: execute) and an address at 24. A load component's pointer
// names a block list, a block of pointers to the blocks to load one after the other at its
// address; a list ends at a null pointer, and the last pointer of a full list block names the next
// list block. The execute component's address is the program's PSW address (bit 0 aside).
namespace tormel::engine::s390x {

// The program-table entry that a load parameter (8 EBCDIC bytes) asks for: its leading decimal
// digits, or 0 when it starts with none.
unsigned boot_entry(std::span<const uint8_t> loadparm);

// Loads the program of that entry into storage and stores its PSW at 0 in the short form, for
// 31-bit addressing, as the firmware leaves it for the load's restart. False with an error that
// says what failed; nothing is read outside the image, nothing written outside storage.
bool load_virtio_disk(block::Drive& drive, GuestMemory& memory, unsigned entry,
                      EngineError& error);

}  // namespace tormel::engine::s390x
