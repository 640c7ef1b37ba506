/*
 * Checks the suggestions against Nodes and definitions with known gaps. The suggested definition
 * also goes through ValidateExecutionSpace, so a new validation rule that the suggestion breaks
 * shows up here. The searches are tried at their edges: nothing taken, everything taken, and a run
 * that ends at the last number.
 */
#include "pkg/domain/suggest.h"

#include "pkg/domain/fixtures.h"
#include "pkg/domain/validate.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Must;

TEST(SuggestedDefinition, IsValidOnceItHasANameANumberAndAVolume) {
  Node node = test::ValidNode();
  // Put in front of the fixture's pools, so the test fails if the root device simply takes the
  // first pool.
  node.StoragePools.insert(node.StoragePools.begin(), {.Name = "san", .Kind = kPoolISCSI});
  node.Facts.Capabilities = {"console:tn3270"};

  ExecutionSpace space = SuggestedDefinition(node);
  EXPECT_EQ(space.Devices.at(0).Pool, "default");
  EXPECT_EQ(space.Networks.at(0).Network, "lan");
  EXPECT_EQ(space.Consoles.at(0).Listen.String(), "127.0.0.1:3270");
  // The three values that the suggestion leaves to the caller; the validation below needs them.
  space.Name = "web";
  space.ExecutionSpaceID = 1;
  space.Devices[0].Volume = "web.ckd";
  EXPECT_OK(ValidateExecutionSpace(space, &node));
}

TEST(SuggestedDefinition, MakesDoWithWhatTheNodeHas) {
  // An empty Node has zero capacities and empty lists, so this takes each fallback: 2 VCPUs, 4
  // GiB, no pool name, no adapter and no console.
  const ExecutionSpace bare = SuggestedDefinition({});
  EXPECT_EQ(bare.VCPUs, 2);
  EXPECT_EQ(bare.MemoryInitialBytes, 4 * kGiB);
  EXPECT_TRUE(bare.Devices.at(0).Pool.empty() && bare.Networks.empty() && bare.Consoles.empty());
  EXPECT_EQ(SuggestedDefinition({.TotalMemoryBytes = 64 * kGiB}).MemoryMaximumBytes, 4 * kGiB);

  // One VCPU, a memory size that is not a whole MiB, and no bridge, so the only network is taken
  // although it is of another kind.
  const ExecutionSpace small =
      SuggestedDefinition({.TotalVCPUCapacity = 1,
                           .TotalMemoryBytes = 3 * kGiB + kMiB / 2,
                           .ExternalNetworks = {{.Name = "nat", .Kind = kNetworkUser}}});
  EXPECT_EQ(small.VCPUs, 1);
  EXPECT_EQ(small.MemoryInitialBytes, 3 * kGiB);
  EXPECT_EQ(small.Networks.at(0).Network, "nat");
}

TEST(NextExecutionSpaceID, FindsTheFirstGap) {
  EXPECT_EQ(NextExecutionSpaceID({}), 1);
  std::vector<ExecutionSpace> spaces(65535);
  // Uses 1 to 65535, which leaves nothing to suggest. Setting an entry to 0 then frees its number,
  // since 0 is outside the search: first 65535, and after that the lower 3.
  for (size_t i = 0; i < spaces.size(); ++i) spaces[i].ExecutionSpaceID = i + 1;
  EXPECT_EQ(NextExecutionSpaceID(spaces), 0);
  spaces.back().ExecutionSpaceID = 0;
  EXPECT_EQ(NextExecutionSpaceID(spaces), 65535);
  spaces[2].ExecutionSpaceID = 0;
  EXPECT_EQ(NextExecutionSpaceID(spaces), 3);
}

TEST(CloneDefinition, DropsWhatBelongsToTheSourceAloneAndSharesNothing) {
  // `expected` is copied to `source` before the fields that a clone must drop are set. Comparing
  // whole objects later shows both that these were dropped and that the rest was kept.
  ExecutionSpace expected = test::ValidS390XSpace();
  expected.Networks[0].Forwards = {{"tcp", 2222, 22}};
  expected.GuestInit = {.Password = "p", .Interfaces = {{.DNS = {"192.0.2.1"}}}};
  ExecutionSpace source = expected;
  source.Accelerator = kAcceleratorTCG;
  source.CPUMode = "mode";
  source.Lock = Lock{.Reason = "move"};
  source.DesiredState = kDesiredActive;
  source.Networks[0].MAC = "02:00:00:00:00:01";
  source.SystemLoad.BootOnce = "dasd0";
  const ExecutionSpace source_before = source;

  ExecutionSpace clone = CloneDefinition(source, "copy", 9);
  EXPECT_THAT(clone.ID, testing::MatchesRegex("part-[0-9a-f]{16}"));
  EXPECT_NE(clone.ID, source.ID);
  expected.ID = clone.ID;
  expected.Name = "copy";
  expected.ExecutionSpaceID = 9;
  EXPECT_EQ(clone, expected);

  // Changes nested lists of the clone; the source must not follow.
  clone.Networks[0].Forwards[0].HostPort = 2223;
  clone.GuestInit.Interfaces[0].DNS[0] = "192.0.2.2";
  EXPECT_EQ(source, source_before);
}

TEST(SuggestDevNo, FindsTheFirstRunThatIsLongEnough) {
  ExecutionSpace space = test::ValidS390XSpace();
  // The first two count whatever their prefix, but "102" does not parse as a device number, so
  // 0x102 stays free.
  for (const char* devno : {"00.3.0101", "fe.0.0104", "102"})
    space.Devices.push_back({.DevNo = devno});

  EXPECT_EQ(Must(SuggestDevNo(space, 0x100, 0)), "fe.0.0102");
  EXPECT_EQ(Must(SuggestDevNo(space, 0x100, 2)), "fe.0.0102");
  // 0x102 and 0x103 are free but 0x104 is taken, so a run of 3 can only begin at 0x105.
  EXPECT_EQ(Must(SuggestDevNo(space, 0x100, 3)), "fe.0.0105");
  EXPECT_EQ(Must(SuggestDevNo(space, 0x5fe, 3)), "fe.0.0603");
  // A run may end exactly at 0xffff; from 0xfffe only two numbers are left, so the next call
  // fails.
  EXPECT_EQ(Must(SuggestDevNo(space, 0xfffd, 3)), "fe.0.fffd");
  EXPECT_THAT(SuggestDevNo(space, 0xfffe, 3),
              test::FailsWith("no free device number at or after 0xfffe"));
  EXPECT_FALSE(SuggestDevNo(space, 0xffffffff, 1).ok());
}

TEST(SuggestDeviceID, AvoidsDevicesAndAdapters) {
  // The gap at 2 is found only if the adapter's dev1 counts as well as the devices' IDs.
  const ExecutionSpace space{.Devices = {{.ID = "dev0"}, {.ID = "dev3"}},
                             .Networks = {{.ID = "dev1"}}};
  EXPECT_EQ(SuggestDeviceID(space, "dev"), "dev2");
  EXPECT_EQ(SuggestDeviceID(space, "nic"), "nic0");
}

}  // namespace
}  // namespace tormel::domain
