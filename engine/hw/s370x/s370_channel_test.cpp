/*
 * Checks the channel against a scripted device whose answer depends on the command code, so that a
 * string of CCWs fixes the outcome. Tests write a program at kProgram, start it and compare the
 * next CSW and the storage at kData. A CSW is shown as key and address, unit and channel status,
 * then the count left over; for a program that ran, the address is that of the CCW after the last
 * one used.
 */
#include "engine/hw/s370x/s370_channel.h"

#include <numeric>

#include "engine/hw/s370x/channel_rig.h"
#include "engine/target/s370x/storage_keys.h"
#include "test/support/expect.h"

namespace tormel::engine::s370x {
namespace {

// Command 01 takes four bytes, 02 gives `record`, 06 stays pending, 07 and 0B answer with status
// modifier and unit exception, 0F with unit check alone; the rest move nothing.
class ScriptedDevice : public S370Device {
 public:
  explicit ScriptedDevice(ChannelRig& rig, const std::string& address = "0x00c")
      : S370Device(S370Device::kType) {
    realize_error = rig.configure(*this, {{"devaddr", address}});
  }

  int exec(uint8_t command, S370ChannelProgram& program) override {
    ++commands;
    if (command == 0x01) program.read_storage(written);
    if (command == 0x02) program.write_storage(record);
    if (command == 0x06) return kPending;
    if (command == 0x07) return kStatusModifier | kDeviceEnd;
    if (command == 0x0B) return kUnitException | kDeviceEnd;
    if (command == 0x0F) return kUnitCheck | kExactStatus;
    return kDeviceEnd;
  }
  void start() override { ++starts; }
  void halt() override { ++halts; }

  std::string realize_error;
  std::vector<uint8_t> record = from_hex("11223344");
  // EE bytes tell apart what was never filled from the zeros of a short write.
  std::array<uint8_t, 4> written{0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t commands = 0;
  int starts = 0;
  int halts = 0;
};

class ChannelTest : public ChannelRig {
 protected:
  std::optional<uint16_t> interrupting_device() {
    const bool pending = channel.interrupt_pending(machine.env);
    const std::optional<IoInterruption> taken = channel.take_interrupt(machine.env);
    EXPECT_EQ(pending, taken.has_value());
    return taken ? std::optional(taken->device_address) : std::nullopt;
  }

  ScriptedDevice device{*this};
};

TEST_F(ChannelTest, AFaultyStartIsRefusedWithAProgramCheck) {
  // At kProgram a plain command, eight bytes on a TIC, and its target again a TIC: the last case
  // starts at that first TIC.
  machine.write_hex(kProgram, "03000000 00000001  08001010 00000000  08001000 00000000");
  const std::pair<uint32_t, const char*> cases[] = {
      {0x51001000, "50001000 0020 0000"},  // reserved bits
      {0x00001004, "00001004 0020 0000"},  // alignment
      {0x00100000, "00100000 0020 0000"},  // outside storage
      {0x00001008, "00001008 0020 0000"},  // TIC to TIC
  };
  for (const auto& [caw, csw] : cases) {
    const IoResult result = channel.start_io(kAddress, caw, false);
    EXPECT_EQ(result.condition_code, 1u);
    EXPECT_EQ(shown(result.csw.value_or(0)), csw);
  }
  EXPECT_EQ(device.starts, 0);
  EXPECT_EQ(next_csw(), "idle");
}

TEST_F(ChannelTest, ProgramsEndWithTheRightStatusAndData) {
  // Counts are tried against a four-byte record. A count of 3 stores 112233 and leaves 0 with
  // incorrect length 40; a count of 6 stores all four and leaves 2. Flag 20 suppresses the 40.
  // With only two bytes of storage left, the whole count of 4 remains beside program check 20.
  const struct {
    const char* what;
    const char* ccws;
    const char* csw;
    const char* data = "000000000000";
  } cases[] = {
      {"count 0", "02002000 00000000", "00001008 0820 0000"},
      {"invalid command", "F0002000 00000004", "00001008 0820 0004"},
      {"exact", "02002000 00000004", "00001008 0C00 0000", "112233440000"},
      {"short count", "02002000 00000003", "00001008 0C40 0000", "112233000000"},
      {"long count", "02002000 00000006", "00001008 0C40 0002", "112233440000"},
      {"suppressed", "02002000 20000003", "00001008 0C00 0000", "112233000000"},
      {"no data, any count", "03002000 00000050", "00001008 0C00 0050"},
      {"skip", "02002000 30000006", "00001008 0C00 0002"},
      {"skip needs no storage", "02F00000 10000004", "00001008 0C00 0000"},
      {"past the end of storage", "020FFFFE 20000004", "00001008 0C20 0004"},
      {"exact status", "0F002000 40000001", "00001008 0200 0001"},
      {"leading TIC", "08001010 00000000  00000000 00000000  03000000 00000001",
       "00001018 0C00 0001"},
      {"command chain", "03000000 40000001  02002002 00000004", "00001010 0C00 0000",
       "000011223344"},
      {"incorrect length ends a chain", "02002000 40000001  03000000 00000001",
       "00001008 0C40 0000", "110000000000"},
      {"unit exception ends a chain", "0B000000 40000001  03000000 00000001", "00001008 0D00 0001"},
      {"chain data beats chain command", "03000000 C0000001  03000000 00000002",
       "00001008 0C00 0001"},
      {"status modifier", "07000000 40000001  00000000 00000000  03000000 00000002",
       "00001018 0C00 0002"},
      {"chain to TIC to TIC", "03000000 40000001  08001010 00000000  08001000 00000007",
       "00001018 0C20 0007"},
      {"chain to a misaligned TIC target", "03000000 40000001  08001004 00000000",
       "00001010 0C20 0000"},
      {"data chain through a TIC, ignoring its command",
       "02002004 80000001  08001018 00000000  00000000 00000000  00002000 00000003",
       "00001020 0C00 0000", "223344001100"},
      {"data chain skipping the middle", "02002000 80000001  00002001 90000002  00002003 00000001",
       "00001018 0C00 0000", "110000440000"},
      {"data chain into count 0", "02002000 80000002  00002002 00000000", "00001010 0C60 0000",
       "112200000000"},
  };
  // The data chain through a TIC puts 11 at kData + 4, jumps from 0x1008 to 0x1018 and puts 223344
  // at kData. In the chain that skips the middle, 11 and 44 are stored while 22 and 33 are passed
  // over. A status modifier from the command at 0x1000 steps over 0x1008, so that program ends
  // with address 0x1018.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine.write_hex(kData, "000000000000");
    start(c.ccws);
    EXPECT_EQ(next_csw(), c.csw);
    EXPECT_EQ(data(6), c.data);
  }
}

TEST_F(ChannelTest, AShortWriteIsZeroFilledAndIgnoresSkip) {
  machine.write_hex(kData, "AABBCCDD");
  // The device asks for four bytes but the count gives two: the rest become zeros and the length
  // is incorrect. Skip, flag 10, does not hold back AABB.
  start("01002000 10000002");
  EXPECT_EQ(next_csw(), "00001008 0C40 0000");
  EXPECT_EQ(to_hex(device.written.data(), 4), "AABB0000");
}

TEST_F(ChannelTest, IndirectAddressesScatterARecordOverBlocks) {
  device.record.resize(2 + 2048 + 3);
  // Byte n of the record holds n + 1 modulo 256, so byte 2049, the last of the second block, is 02
  // and the third block starts with 03.
  std::iota(device.record.begin(), device.record.end(), 1);
  // The first address has two bytes to the end of its 2048-byte block, the second takes a full
  // block and the third the last three bytes. The FF in the top byte of the first is ignored.
  machine.write_hex(kData, "FF0047FE 00008000 00006800");
  start("02002000 04000805");
  EXPECT_EQ(next_csw(), "00001008 0C00 0000");
  EXPECT_EQ(machine.hex(0x47FD, 4), "00010200");
  EXPECT_EQ(machine.hex(0x8000, 1) + machine.hex(0x87FF, 2), "030200");
  EXPECT_EQ(machine.hex(0x6800, 4), "03040500");

  machine.write_hex(kData + 8, "00006801");
  start("02002000 24000805");
  EXPECT_EQ(next_csw(), "00001008 0C20 0003") << "a later IDAW must start a block";
  start("02002002 24000805");
  EXPECT_EQ(next_csw(), "00001008 0C20 0805") << "the list must be aligned";
  // The first address sits in the last word of storage: two bytes move, then the next list entry
  // is out of reach, leaving 0x803.
  machine.write_hex(0xFFFFC, "000047FE");
  start("020FFFFC 24000805");
  EXPECT_EQ(next_csw(), "00001008 0C20 0803") << "the list must lie in storage";
}

TEST_F(ChannelTest, TransfersObeyAndMarkStorageKeys) {
  // The transfer from 0x27FE crosses into the block at 0x2800. The high digit of a storage key is
  // compared with the program's key, an 8 in the low digit guards against fetches too, and success
  // adds 4 for a fetch or 6 for a store: 50 becomes 54, 30 becomes 36. Program key 0 gets past 58.
  const struct {
    uint8_t command, program_key, second_block;
    const char* status;
    uint8_t second_block_after;
  } cases[] = {
      {0x02, 3, 0x30, "0C00", 0x36}, {0x02, 0, 0x58, "0C00", 0x5E}, {0x02, 3, 0x50, "0C10", 0x50},
      {0x01, 3, 0x50, "0C00", 0x54}, {0x01, 3, 0x58, "0C10", 0x58},
  };
  for (const auto& c : cases) {
    machine.write_hex(0x27FE, "00000000");
    s370_set_key(machine.env, 0x2000, 0x30);
    s370_set_key(machine.env, 0x2800, c.second_block);
    start(fmt::format("{:02X}0027FE 20000004", c.command), c.program_key);
    const bool allowed = c.status == std::string("0C00");
    EXPECT_EQ(next_csw(),
              fmt::format("{:X}0001008 {} 000{}", c.program_key, c.status, allowed ? 0 : 4));
    EXPECT_EQ(s370_get_key(machine.env, 0x2800), c.second_block_after);
    // A refused second block also keeps the first two bytes from being stored, though their own
    // block would allow it.
    EXPECT_EQ(machine.hex(0x27FE, 4), allowed && c.command == 0x02 ? "11223344" : "00000000");
  }
}

TEST_F(ChannelTest, APciComesBeforeTheEndingStatusAndBlocksTheNextStart) {
  start("03000000 08000001", 2);
  // The program has already ended, but its PCI, flag 08, is ahead in the queue; this start
  // collects it and is refused.
  const IoResult second = channel.start_io(kAddress, kProgram, false);
  EXPECT_EQ(second.condition_code, 1u);
  EXPECT_EQ(shown(second.csw.value_or(0)), "20001008 0080 0000");
  EXPECT_EQ(next_csw(), "20001008 0C00 0001");
}

TEST_F(ChannelTest, AnEndlessPciLoopEndsAndLeavesABoundedQueue) {
  // The second CCW jumps back to the first, so the CCW limit has to end it, with program check 20.
  // PCIs beyond the coalescing length add no entries.
  start("03000000 48000001  08001000 00000000");
  EXPECT_EQ(device.commands, S370ChannelProgram::kCcwLimit);
  size_t pcis = 0;
  std::string status;
  while ((status = next_status()) == "0080") ++pcis;
  EXPECT_EQ(pcis, InterruptionQueue::kCoalescingLength);
  EXPECT_EQ(status, "0820");
}

TEST_F(ChannelTest, UnsolicitedStatusCoalescesPerDeviceAndKind) {
  ScriptedDevice other(*this, "0x00d");
  for (int i = 0; i < 1000; ++i) {
    device.post_status(kDeviceEnd);
    device.post_status(kAttention);
    other.post_status(kAttention);
  }
  EXPECT_EQ(next_csw(), "00000000 0400 0000");
  EXPECT_EQ(next_csw(), "00000000 8000 0000");
  EXPECT_EQ(next_csw(), "idle");
  EXPECT_EQ(next_csw(0x00D), "00000000 8000 0000");
  EXPECT_EQ(next_csw(0x00D), "idle");
}

TEST_F(ChannelTest, MaskedChannelsKeepTheirPlacesInTheQueue) {
  // The fixture's device on 00c belongs to channel 0, mask bit 80; these two belong to channel 1,
  // mask bit 40. The order of posting is 190, 00c, 191.
  ScriptedDevice first(*this, "0x190");
  ScriptedDevice third(*this, "0x191");
  first.post_status(kAttention);
  device.post_status(kAttention);
  third.post_status(kAttention);
  EXPECT_NE(machine.cpu.interrupt_request() & kCpuInterruptHard, 0u);
  EXPECT_EQ(interrupting_device(), std::nullopt);
  machine.env.bc_system_mask = 0x80;
  EXPECT_EQ(interrupting_device(), kAddress);
  EXPECT_EQ(interrupting_device(), std::nullopt);
  machine.env.bc_system_mask = 0xC0;
  EXPECT_EQ(interrupting_device(), 0x190);
  EXPECT_EQ(interrupting_device(), 0x191);
}

TEST_F(ChannelTest, APendingProgramChainsOnWhenItsDeviceCompletes) {
  start("06002000 40000004  06002000 40000004  03000000 00000001");
  EXPECT_EQ(channel.start_io(kAddress, kProgram, false), (IoResult{1, 0x10000000}));
  device.complete(kDeviceEnd);
  EXPECT_EQ(next_csw(), "busy");
  device.complete(kDeviceEnd);
  EXPECT_EQ(next_csw(), "00001018 0C00 0001");
  // Two completions continued the one program, and neither counts as a start.
  EXPECT_EQ(device.starts, 1);
}

TEST_F(ChannelTest, ClearHaltAndResetTakeAPendingProgramAway) {
  start("06002000 40000004", 1);
  // Read as key 1, address 0x001008, unit status 0C, channel status 00 and count 4.
  EXPECT_EQ(channel.test_io(kAddress, true), (IoResult{1, 0x100010080C000004}));
  EXPECT_EQ(device.halts, 1);

  start("06002000 40000004");
  EXPECT_EQ(channel.halt_io(kAddress, false), IoResult{1});
  // halt_io takes the program without calling the device's halt, so the number stays at 1, from
  // the clear before.
  EXPECT_EQ(device.halts, 1);
  EXPECT_EQ(next_csw(), "00001008 0C00 0004");

  start("06002000 40000004");
  device.reset();
  EXPECT_EQ(device.halts, 2);
  device.complete(kDeviceEnd);
  EXPECT_EQ(next_csw(), "idle");
  EXPECT_EQ(channel.halt_io(kAddress, false), IoResult{0});
}

TEST_F(ChannelTest, ADeviceReachesAChannelOnlyThroughItsMachine) {
  struct Loose : S370Device {
    Loose() : S370Device(S370Device::kType) {}
    int exec(uint8_t, S370ChannelProgram&) override { return kDeviceEnd; }
  };
  struct OtherMachine : Machine {
    OtherMachine() : Machine(Machine::kType, {.max_cpus = 1, .default_ram_size = 0}) {}
    bool runs_guest_code() const override { return false; }
  };
  constexpr const char* kRefusal = "a System/370 device needs the System/370 machine";
  Loose outside;
  EXPECT_EQ(engine::configure(outside, {{"devaddr", "0x00d"}}), kRefusal);
  OtherMachine other;
  Loose elsewhere;
  elsewhere.set_machine(other);
  EXPECT_EQ(engine::configure(elsewhere, {{"devaddr", "0x00d"}}), kRefusal);
  EXPECT_EQ(channel.test_io(0x00D, false), IoResult{3});
  Loose inside;
  EXPECT_EQ(configure(inside, {{"devaddr", "0x00d"}}), "");
  EXPECT_EQ(channel.test_io(0x00D, false), IoResult{0});
}

TEST_F(ChannelTest, OnlyAttachedDevicesAndSixteenChannelsExist) {
  EXPECT_EQ(ScriptedDevice(*this).realize_error, "device 00c is already attached");
  EXPECT_EQ(ScriptedDevice(*this, "0x1000").realize_error,
            "devaddr must be a channel and unit, 000-fff");
  EXPECT_EQ(ScriptedDevice(*this, "0xfff").realize_error, "");
  EXPECT_EQ(next_csw(), "idle");
  // The device at 0xFFF was a temporary and is detached again; 0x100C must not wrap round to the
  // device at 00c.
  for (const uint16_t address : {0xFFF, 0x100C}) {
    EXPECT_EQ(channel.start_io(address, kProgram, false), IoResult{3});
    EXPECT_EQ(channel.test_io(address, false), IoResult{3});
    EXPECT_EQ(channel.halt_io(address, false), IoResult{3});
  }
  uint32_t id = 0;
  EXPECT_EQ(channel.test_channel(15), 0u);
  EXPECT_EQ(channel.test_channel(16), 3u);
  EXPECT_EQ(channel.store_id(16, id), 3u);
  EXPECT_TRUE(channel.store_id(0, id) == 0 && id == 0x10000000);
  EXPECT_TRUE(channel.store_id(5, id) == 0 && id == 0x20000000);
}

TEST_F(ChannelTest, IplRunsTheTwoCcwsOfItsRecord) {
  const auto ipl = [&](std::string_view ccws, uint16_t address = kAddress) {
    // Eight bytes for location 0, the CCWs from location 8, then FFFF. With two CCWs that is 26
    // bytes, two more than the load takes.
    device.record = from_hex("00000000 00002000" + std::string(ccws) + "FFFF");
    EngineError error;
    return channel.ipl(address, error) ? "loaded" : error.message();
  };
  device.post_status(kAttention);
  EXPECT_EQ(ipl("02002000 60000008  02003000 2000001A"), "loaded");
  // Bytes 22 and 23 end the second CCW, its count 001A; the FFFF behind them was not stored.
  EXPECT_EQ(machine.hex(22, 4), "001A0000");
  EXPECT_EQ(data(9), "000000000000200000");
  EXPECT_EQ(machine.hex(0x3018, 2), "FFFF");
  // Neither the attention posted earlier nor the ending of the load is left to interrupt.
  EXPECT_EQ(next_csw(), "idle");

  EXPECT_EQ(ipl("0B000000 00000001"),
            "IPL from 00c ended with unit status 0d, channel status 00 at CCW 000010");
  EXPECT_EQ(ipl("06000000 00000001"), "IPL from 00c did not complete");
  EXPECT_EQ(next_csw(), "idle");
  EXPECT_EQ(ipl("", 0x190), "IPL device 190 is not there");
}

}  // namespace
}  // namespace tormel::engine::s370x
