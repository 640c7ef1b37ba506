/*
 * Checks loading from a virtio disk against a small boot map built in memory. BootMapDisk lays out
 * the map, a test may alter its bytes, and load writes it to a temporary file, plugs it into a
 * machine and calls load_virtio_disk on that drive, handing back the error or the start of
 * storage. Two further tests make the disk bootable instead, so that the rig's reset loads it, and
 * one of these runs the program on a second machine. The last test calls boot_entry alone.
 */
#include "engine/hw/s390x/virtio_ipl.h"

#include <gmock/gmock.h>

#include <functional>

#include "engine/hw/s390x/css_rig.h"
#include "engine/hw/s390x/virtio_ccw_devices.h"
#include "engine/target/s390x/testing/test_machine.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::HasSubstr;

// A block holds 32 pointers of 16 bytes; a table block, after its 16-byte header, holds 31
// pointers (496 / 16) or 15 whole components (496 / 32).
constexpr size_t kBlock = 512;

// A disk of 512-byte blocks with a zipl boot map: entry 0 loads blocks 10-12 and then block 20 at
// 0x10000 and starts at 0x10000; entry 1 starts at 0x20000 without loading anything.
class BootMapDisk {
 public:
  // Block 0 points to the program table in block 1, whose pointers at 16 and 32 are entries 0 and
  // 1, with component tables in blocks 2 and 5. Block 3 is entry 0's block list. Bytes not written
  // stay zero, and these are the null pointers that end the list and mark absent entries.
  BootMapDisk() : bytes_(64 * kBlock) {
    magic(0);
    store_be<uint32_t>(at(0) + 4, 1);
    pointer(at(0) + 16, 1);
    magic(1);
    pointer(at(1) + 16, 2);
    pointer(at(1) + 32, 5);
    magic(2);
    component(2, 0, kLoad, 3, 0x10000);
    component(2, 1, kExecute, 0, 0x80010000);
    pointer(at(3), 10, 2);
    pointer(at(3) + 16, 20);
    for (uint64_t b = 10; b <= 12; ++b) std::fill_n(at(b), kBlock, 0xA0 + b);
    std::fill_n(at(20), kBlock, 0xB0);
    magic(5);
    component(5, 0, kExecute, 0, 0x80020000);
  }

  static constexpr uint8_t kExecute = 1;
  static constexpr uint8_t kLoad = 2;

  uint8_t* at(uint64_t block) { return &bytes_[block * kBlock]; }
  void magic(uint64_t block) { std::copy_n("\xA9\xC9\xD7\xD3", 4, at(block)); }
  void pointer(uint8_t* where, uint64_t block, uint16_t more = 0, uint16_t size = kBlock) {
    store_be<uint64_t>(where, block);
    store_be<uint16_t>(where + 8, size);
    store_be<uint16_t>(where + 10, more);
  }
  void component(uint64_t table, unsigned index, uint8_t type, uint64_t list, uint64_t address) {
    uint8_t* c = at(table) + 16 + index * 32;
    // With list 0 the pointer bytes keep what they held, zero on a fresh table.
    if (list != 0) pointer(c, list);
    c[23] = type;
    store_be<uint64_t>(c + 24, address);
  }

  std::string_view content() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Loads the disk's entry on a machine of 64 MiB: the error's message, or "" and the storage.
struct Loaded {
  std::string error;
  // The first 0x30000 bytes; empty when error is set.
  std::vector<uint8_t> storage;
};

Loaded load(const BootMapDisk& disk, unsigned entry) {
  const test::TempDir dir;
  const std::string file = dir.Write("disk.raw", disk.content());
  // Not a boot device, so that no reset loads it before the test does.
  CssRig rig({"-drive", "if=none,id=d0,format=raw,file=" + file, "-device",
              "virtio-blk-ccw,drive=d0,devno=fe.0.0200"});
  if (!rig.ok()) return {rig.error(), {}};
  auto* device = dynamic_cast<VirtioBlkCcw*>(rig.css().find_devno(0, 0x0200)->device);
  EngineError error;
  GuestMemory& ram = rig.machine().machine().ram();
  if (!load_virtio_disk(*device->drive(), ram, entry, error)) return {error.message(), {}};
  // A copy, since the rig ends with this function; it reaches past both entries' addresses,
  // 0x10000 and 0x20000.
  return {"", std::vector<uint8_t>(ram.data(), ram.data() + 0x30000)};
}

TEST(VirtioIplTest, TheEntryIsLoadedAndItsPswLeftAtZero) {
  const Loaded loaded = load(BootMapDisk(), 0);
  ASSERT_EQ(loaded.error, "");
  // 0x00080000 marks the short form; in the second word 0x80000000 selects 31-bit addressing and
  // 0x10000 is the address.
  EXPECT_EQ(load_be<uint64_t>(loaded.storage.data()), 0x0008000080010000u);
  for (uint64_t b = 0; b < 3; ++b) {
    EXPECT_EQ(loaded.storage[0x10000 + b * kBlock], 0xAA + b);
    EXPECT_EQ(loaded.storage[0x10000 + b * kBlock + kBlock - 1], 0xAA + b);
  }
  // Block 20 follows the three others: 0x10000 + 3 * 0x200 = 0x10600, up to 0x107FF. The zero at
  // 0x10800 shows that the list ended at its null pointer.
  EXPECT_EQ(loaded.storage[0x10600], 0xB0);
  EXPECT_EQ(loaded.storage[0x107FF], 0xB0);
  EXPECT_EQ(loaded.storage[0x10800], 0x00);

  const Loaded other = load(BootMapDisk(), 1);
  ASSERT_EQ(other.error, "");
  EXPECT_EQ(load_be<uint64_t>(other.storage.data()), 0x0008000080020000u);
  EXPECT_EQ(other.storage[0x10000], 0x00);
}

TEST(VirtioIplTest, AFullListBlockGoesOnInTheNext) {
  BootMapDisk disk;
  // List block 6: 31 single blocks (block 30 over and over), then the pointer to list block 7.
  for (unsigned i = 0; i < 31; ++i) disk.pointer(disk.at(6) + i * 16, 30);
  // The 32nd pointer fills the block, so it is a link. Taken as data, it would put block 7 itself
  // at 31 * kBlock, where the first byte would be 0 and not 0xC1.
  disk.pointer(disk.at(6) + 31 * 16, 7);
  disk.pointer(disk.at(7), 31);
  std::fill_n(disk.at(30), kBlock, 0xC0);
  std::fill_n(disk.at(31), kBlock, 0xC1);
  disk.component(2, 0, BootMapDisk::kLoad, 6, 0x10000);
  const Loaded loaded = load(disk, 0);
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.storage[0x10000 + 30 * kBlock], 0xC0);
  EXPECT_EQ(loaded.storage[0x10000 + 31 * kBlock - 1], 0xC0);
  EXPECT_EQ(loaded.storage[0x10000 + 31 * kBlock], 0xC1);
  EXPECT_EQ(loaded.storage[0x10000 + 32 * kBlock], 0x00);
}

TEST(VirtioIplTest, AFaultyBootMapFailsWithItsReason) {
  // Block 64 is the first past the end. Entry 7 has a null pointer, while entry 40 would lie at 16
  // + 40 * 16 = 656, beyond the table's block. Storage ends at 0x4000000: three blocks at
  // 0x3FFFF00 find 256 bytes left, and 0x84000000 without its top bit is that very end.
  const struct {
    const char* name;
    std::function<void(BootMapDisk&)> spoil;
    unsigned entry;
    const char* reason;
  } cases[] = {
      {"no boot record", [](BootMapDisk& d) { d.at(0)[0] = 0; }, 0, "the disk has no zIPL boot record"},
      {"program table beyond the end", [](BootMapDisk& d) { d.pointer(d.at(0) + 16, 64); }, 0,
       "the program table lies beyond the disk's end (block 64)"},
      {"block size of 0", [](BootMapDisk& d) { d.pointer(d.at(0) + 16, 1, 0, 0); }, 0,
       "the program table has a block size of 0"},
      {"no such entry", [](BootMapDisk&) {}, 7, "the program table has no entry 7"},
      {"entry past the table's block", [](BootMapDisk&) {}, 40, "the program table has no entry 40"},
      {"component table without magic", [](BootMapDisk& d) { d.at(5)[1] = 0; }, 1,
       "the component table has no zIPL header"},
      {"unknown component",
       [](BootMapDisk& d) { d.component(2, 0, 9, 3, 0x10000); }, 0,
       "component 0 of entry 0 is of unknown type 9"},
      {"execute component cleared", [](BootMapDisk& d) { d.at(2)[16 + 32 + 23] = 0; }, 0,
       "component 1 of entry 0 is of unknown type 0"},
      {"no execute component at all",
       [](BootMapDisk& d) {
         // Fifteen load components fill the table, and their list, block 4, is all zeros, so they
         // load nothing and the search reaches the table's end without an execute component.
         for (unsigned i = 0; i < 15; ++i) d.component(2, i, BootMapDisk::kLoad, 4, 0x10000);
       },
       0, "entry 0 has no program to start"},
      {"loaded block beyond the end", [](BootMapDisk& d) { d.pointer(d.at(3), 60, 9); }, 0,
       "a loaded block lies beyond the disk's end (block 60)"},
      {"load outside storage",
       [](BootMapDisk& d) { d.component(2, 0, BootMapDisk::kLoad, 3, 0x3FFFF00); }, 0,
       "blocks 10 to 12 go to 3ffff00, outside storage"},
      {"start outside storage",
       [](BootMapDisk& d) { d.component(2, 1, BootMapDisk::kExecute, 0, 0x84000000); }, 0,
       "the program starts at 4000000, outside storage"},
      {"a list that names itself",
       [](BootMapDisk& d) {
         // Each round through block 6 loads 31 more blocks, 15872 bytes, so the address climbs
         // until a load no longer fits in storage, which ends the loop.
         for (unsigned i = 0; i < 31; ++i) d.pointer(d.at(6) + i * 16, 30);
         d.pointer(d.at(6) + 31 * 16, 6);
         d.component(2, 0, BootMapDisk::kLoad, 6, 0x10000);
       },
       0, "outside storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootMapDisk disk;
    c.spoil(disk);
    EXPECT_THAT(load(disk, c.entry).error, HasSubstr(c.reason));
  }
}

TEST(VirtioIplTest, AResetLoadsTheBootDiskByTheEntryThatTheLoadParameterNames) {
  const test::TempDir dir;
  const std::string file = dir.Write("disk.raw", BootMapDisk().content());
  const std::vector<std::string> devices = {
      "-drive", "if=none,id=d0,format=raw,file=" + file, "-device",
      "virtio-blk-ccw,drive=d0,devno=fe.0.0200,bootindex=1"};
  const struct {
    const char* machine_options;
    InitialPsw psw;
    uint8_t at_10000;
  } cases[] = {
      {"", {.mask = 0x80000000, .address = 0x10000}, 0xAA},
      {",loadparm=1", {.mask = 0x80000000, .address = 0x20000}, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine_options);
    CssRig rig(devices, c.machine_options);
    ASSERT_TRUE(rig.ok());
    EXPECT_EQ(rig.machine().machine().ipl_psw(), c.psw);
    EXPECT_EQ(*rig.at(0x10000), c.at_10000);
    const Subchannel& sch = *rig.css().find_devno(0, 0x0200);
    // The load leaves the boot device's subsystem identification word at 184, where the program
    // learns what it came from.
    EXPECT_EQ(load_be<uint32_t>(rig.at(184)), sch.sch_id_word());
  }
  // An entry that the disk does not have leaves no PSW to start at.
  CssRig rig(devices, ",loadparm=3");
  // Entry 3's pointer, at 16 + 3 * 16 = 64 in the program table, is null, so the load fails while
  // the rig itself still comes up.
  ASSERT_TRUE(rig.ok());
  EXPECT_FALSE(rig.machine().machine().ipl_psw().has_value());
}

// What a processor makes of the load: the PSW at 0 starts the program that entry 0 brought in.
TEST(VirtioIplTest, AProcessorRunsTheLoadedProgramFromTheIplPsw) {
  BootMapDisk disk;
  const std::vector<uint8_t> code =
      assemble("lghi 1,5; lghi 2,7; agr 1,2; stg 1,0x3000; svc 0", 0x10000);
  // Only block 10 is replaced, and it lands at 0x10000, the address the code is assembled for;
  // longer code would run over into block 11.
  ASSERT_LE(code.size(), kBlock);
  std::fill_n(disk.at(10), kBlock, 0);
  std::copy(code.begin(), code.end(), disk.at(10));
  const test::TempDir dir;
  const std::string file = dir.Write("disk.raw", disk.content());
  CssRig rig({"-drive", "if=none,id=d0,format=raw,file=" + file, "-device",
              "virtio-blk-ccw,drive=d0,devno=fe.0.0200,bootindex=1"});
  ASSERT_TRUE(rig.ok());
  const std::optional<InitialPsw> psw = rig.machine().machine().start_psw();
  ASSERT_TRUE(psw.has_value());

  TestMachine processor({.executor = Executor::kInterpreter});
  processor.write(0, {rig.at(0), 1 << 20});
  processor.env.psw.address = psw->address;
  ASSERT_EQ(processor.set_mask(psw->mask), ProgramCode::kNone) << "a valid PSW";
  EXPECT_EQ(processor.run(), ProgramCode::kNone) << "the program ends at its SVC";
  EXPECT_EQ(processor.env.gpr[1], 12u);
  EXPECT_EQ(processor.get<uint64_t>(0x3000), 12u);
}

TEST(VirtioIplTest, TheLoadParameterNamesTheEntry) {
  // Digits are 0xF0 to 0xF9 and 0x40 is a blank, so F1 F2 gives 1 * 10 + 2 = 12. Eight nines give
  // 9999, not 99999999.
  const struct {
    std::vector<uint8_t> loadparm;
    unsigned entry;
  } cases[] = {
      {{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, 0},
      {{0xF1, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, 1},
      {{0xF1, 0xF2, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, 12},
      {{0xD7, 0xD9, 0xD6, 0xD4, 0xD7, 0xE3, 0x40, 0x40}, 0},  // PROMPT
      {{0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9}, 9999},
  };
  for (const auto& c : cases) EXPECT_EQ(boot_entry(c.loadparm), c.entry);
}

}  // namespace
}  // namespace tormel::engine::s390x
