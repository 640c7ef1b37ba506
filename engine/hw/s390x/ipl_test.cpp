/*
 * Checks how the machine picks a boot device and describes it in an IPL parameter block, and how a
 * guest reads and replaces that block. The first group of tests starts a CssRig from command-line
 * options and looks at bytes of the block at fixed offsets. The second group sends DIAGNOSE
 * requests as text through the harness and compares the text that comes back. A block set by the
 * guest takes effect only at the next reset, so a test has to reset the machine before it looks
 * for the change.
 */
#include "engine/hw/s390x/ipl.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The load parameter is eight EBCDIC characters in bytes 16 to 23, filled up with blanks, 0x40.
std::vector<uint8_t> loadparm_bytes(const IplParameterBlock& block) {
  return {block.begin() + 16, block.begin() + 24};
}

TEST(IplTest, ChannelAttachedBootDiskGetsACcwParameterBlock) {
  CssRig rig({"-device", "tormel-eckd,devno=fe.0.0100,bootindex=1"}, ",loadparm=1");
  ASSERT_TRUE(rig.ok());
  const std::optional<IplParameterBlock>& block = rig.harness().iplb();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(load_be<uint32_t>(&(*block)[0]), 200u);
  EXPECT_EQ(load_be<uint32_t>(&(*block)[8]), 0u);  // block-0 length is not set
  // Byte 12 is the block type, byte 109 the subchannel set, and bytes 110 and 111 the device
  // number, so fe.0.0100 gives 0 and 0x0100.
  EXPECT_EQ((*block)[12], 2);
  EXPECT_EQ((*block)[13], 0x80);
  EXPECT_THAT(loadparm_bytes(*block), ElementsAre(0xF1, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40));
  EXPECT_EQ((*block)[109], 0);
  EXPECT_EQ(load_be<uint16_t>(&(*block)[110]), 0x0100);
}

// `devno` without a value means that no block is expected; `ssid` and `loadparm` are then not
// compared.
struct BootCase {
  const char* name;
  std::vector<std::string> devices;
  std::string machine_options;
  std::optional<uint16_t> devno;
  uint8_t ssid;
  std::vector<uint8_t> loadparm;
};

TEST(IplTest, BootDeviceAndLoadParameterFollowTheCommandLine) {
  const std::vector<uint8_t> blanks(8, 0x40);
  // Load parameters are translated character by character: "AB 1.C" becomes C1 C2 40 F1 4B C3 and
  // two blanks. With no parameter given, all eight bytes are blanks.
  const BootCase cases[] = {
      {"no boot index", {"tormel-eckd,devno=fe.0.0100"}, "", std::nullopt, 0, {}},
      {"lowest boot index wins",
       {"tormel-eckd,devno=fe.0.0100,bootindex=2", "tormel-eckd,devno=fe.1.0234,bootindex=1"},
       "",
       0x0234,
       1,
       blanks},
      {"device load parameter first",
       {"tormel-eckd,devno=fe.0.0100,bootindex=1,loadparm=SYS1"},
       ",loadparm=AB 1.C",
       0x0100,
       0,
       {0xE2, 0xE8, 0xE2, 0xF1, 0x40, 0x40, 0x40, 0x40}},
      {"machine load parameter otherwise",
       {"tormel-eckd,devno=fe.0.0100,bootindex=1"},
       ",loadparm=AB 1.C",
       0x0100,
       0,
       {0xC1, 0xC2, 0x40, 0xF1, 0x4B, 0xC3, 0x40, 0x40}},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments;
    for (const std::string& device : c.devices) {
      arguments.push_back("-device");
      arguments.push_back(device);
    }
    CssRig rig(arguments, c.machine_options);
    ASSERT_TRUE(rig.ok());
    const std::optional<IplParameterBlock>& block = rig.harness().iplb();
    ASSERT_EQ(block.has_value(), c.devno.has_value());
    // The case without a boot index ends here, since reading an empty optional would be undefined.
    if (!block) continue;
    EXPECT_EQ(load_be<uint16_t>(&(*block)[110]), *c.devno);
    EXPECT_EQ((*block)[109], c.ssid);
    EXPECT_THAT(loadparm_bytes(*block), ElementsAreArray(c.loadparm));
  }
}

TEST(IplTest, SecureBootRefusesAPlainCcwBootDevice) {
  CssRig refused({"-device", "tormel-eckd,devno=fe.0.0100,bootindex=1"}, ",secure-boot=on", true);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Plain CCW boot device does not support secure boot!");
  // Without a boot device there is nothing to refuse.
  CssRig idle({"-device", "tormel-eckd,devno=fe.0.0100"}, ",secure-boot=on");
  EXPECT_TRUE(idle.ok());
}

TEST(IplTest, AVirtioDiskIsABootDeviceByItsBootIndexAndTakesSecureBoot) {
  const test::TempDir dir;
  const std::string disk = dir.Write("disk.raw", std::string(64 * 512, '\0'));
  const std::vector<std::string> devices = {
      "-drive", "if=none,id=d0,format=raw,file=" + disk, "-device",
      "tormel-eckd,devno=fe.0.0100,bootindex=2", "-device",
      "virtio-blk-ccw,drive=d0,devno=fe.2.0200,bootindex=1,loadparm=LINUX"};
  // Secure boot must not change the block, because the virtio disk with index 1 comes before the
  // ECKD disk with index 2. The disk's own LINUX also wins over the machine's load parameter 1.
  for (const char* machine_options : {",loadparm=1", ",loadparm=1,secure-boot=on"}) {
    SCOPED_TRACE(machine_options);
    CssRig rig(devices, machine_options);
    ASSERT_TRUE(rig.ok());
    const std::optional<IplParameterBlock>& block = rig.harness().iplb();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(load_be<uint32_t>(&(*block)[0]), 200u);
    EXPECT_EQ((*block)[12], 2);
    EXPECT_EQ((*block)[13], 0x80);
    EXPECT_THAT(loadparm_bytes(*block),
                ElementsAre(0xD3, 0xC9, 0xD5, 0xE4, 0xE7, 0x40, 0x40, 0x40));
    EXPECT_EQ((*block)[109], 2);
    EXPECT_EQ(load_be<uint16_t>(&(*block)[110]), 0x0200);
  }

  // Behind the ECKD disk in the boot order it is not loaded from, and secure boot is refused.
  std::vector<std::string> later = devices;
  // Element 3 is the ECKD disk's option text, after "-drive", its value and "-device". Index 0
  // puts it ahead of the virtio disk's 1.
  later[3] = "tormel-eckd,devno=fe.0.0100,bootindex=0";
  CssRig rig(later, ",secure-boot=on", true);
  EXPECT_EQ(rig.error(), "Plain CCW boot device does not support secure boot!");
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// Lies on a page boundary, as the address of a block must; one of the faulty requests adds 8 to
// break this.
constexpr uint64_t kBlockAt = 0x20000;

// Sends the numbers in hexadecimal without a prefix, for example "diag 308 2 20000 6". The answer
// is "ok" with a response code and the kind of re-IPL asked for, or "program" with an interruption
// code.
std::string diag(CssRig& rig, uint64_t code, unsigned r1, uint64_t address, uint64_t subcode) {
  return rig.harness().execute(fmt::format("diag {:x} {:x} {:x} {:x}", code, r1, address, subcode));
}

TEST(IplDiagnoseTest, TheGuestStoresAndSetsTheBlockThatTheNextLoadUses) {
  CssRig rig({"-device", "tormel-eckd,devno=fe.0.0100,bootindex=1", "-device",
              "tormel-eckd,devno=fe.0.0200"});
  ASSERT_TRUE(rig.ok());
  // Subcode 6 stores the current block at the address, 5 sets a new one from there, and 3 asks for
  // a load that clears storage.
  ASSERT_EQ(diag(rig, 0x308, 2, kBlockAt, 6), "ok 0001 reipl none");
  EXPECT_EQ(std::vector(rig.at(kBlockAt), rig.at(kBlockAt + kIplbLength)),
            std::vector(rig.harness().iplb()->begin(), rig.harness().iplb()->end()));

  // The guest points the next load at the other disk.
  store_be<uint16_t>(rig.at(kBlockAt + 110), 0x0200);
  ASSERT_EQ(diag(rig, 0x308, 2, kBlockAt, 5), "ok 0001 reipl none");
  EXPECT_EQ(load_be<uint16_t>(&(*rig.harness().iplb())[110]), 0x0100) << "not before the reset";
  // The call only puts the request on record; the new block becomes current in the reset() that
  // the test makes itself.
  EXPECT_EQ(diag(rig, 0x308, 4, kBlockAt, 3), "ok 0000 reipl clear");
  EngineError error;
  ASSERT_TRUE(rig.machine().reset(error)) << error.message();
  EXPECT_EQ(load_be<uint16_t>(&(*rig.harness().iplb())[110]), 0x0200);
}

TEST(IplDiagnoseTest, FaultyRequestsAreRefused) {
  CssRig rig;
  ASSERT_TRUE(rig.ok());
  // Three blocks, each a page after the last: a good one at 0x21000, one with the length 4096 at
  // 0x22000 and one of type 0 at 0x23000.
  store_be<uint32_t>(rig.at(kBlockAt + 0x1000), kIplbLength);
  rig.at(kBlockAt + 0x1000)[12] = 2;
  store_be<uint32_t>(rig.at(kBlockAt + 0x2000), 4096);
  rig.at(kBlockAt + 0x2000)[12] = 2;
  store_be<uint32_t>(rig.at(kBlockAt + 0x3000), kIplbLength);
  rig.at(kBlockAt + 0x3000)[12] = 0;  // a SCSI block, which this machine cannot load from

  struct Case {
    uint64_t code;
    unsigned r1;
    uint64_t address;
    uint64_t subcode;
    const char* answer;
  };
  // Program 0006 is a specification exception and 0005 an addressing exception. Response 0102
  // answers a store when there is no block, 0402 a block that is not accepted. Subcodes 0, 1 and 4
  // are good requests, listed to show which kind of load each asks for.
  const Case cases[] = {
      {0x308, 2, kBlockAt, 6, "ok 0102 reipl none"},  // no boot device, so no block
      {0x308, 3, kBlockAt, 6, "program 0006"},        // an odd register
      {0x308, 2, kBlockAt + 8, 5, "program 0006"},    // not on a page boundary
      {0x308, 2, 0x40000000, 5, "program 0005"},      // outside storage
      {0x308, 2, kBlockAt + 0x2000, 5, "ok 0402 reipl none"},
      {0x308, 2, kBlockAt + 0x3000, 5, "ok 0402 reipl none"},
      {0x308, 2, 0, 0x10, "program 0006"},
      {0x308, 2, 0, 0, "ok 0000 reipl clear"},
      {0x308, 2, 0, 1, "ok 0000 reipl normal"},
      {0x308, 2, 0, 4, "ok 0000 reipl normal"},
      {0x500, 2, 0, 0, "program 0006"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diag(rig, c.code, c.r1, c.address, c.subcode), c.answer)
        << fmt::format("{:x} r{} {:x} {:x}", c.code, c.r1, c.address, c.subcode);
  }
  EXPECT_FALSE(rig.harness().iplb().has_value());
  ASSERT_EQ(diag(rig, 0x308, 2, kBlockAt + 0x1000, 5), "ok 0001 reipl none");
  EngineError error;
  ASSERT_TRUE(rig.machine().reset(error));
  EXPECT_TRUE(rig.harness().iplb().has_value()) << "a valid block without a boot device";
}

}  // namespace
}  // namespace tormel::engine::s390x
