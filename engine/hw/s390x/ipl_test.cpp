#include "engine/hw/s390x/ipl.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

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
  EXPECT_EQ((*block)[12], 2);
  EXPECT_EQ((*block)[13], 0x80);
  EXPECT_THAT(loadparm_bytes(*block), ElementsAre(0xF1, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40));
  EXPECT_EQ((*block)[109], 0);
  EXPECT_EQ(load_be<uint16_t>(&(*block)[110]), 0x0100);
}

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

}  // namespace
}  // namespace tormel::engine::s390x
