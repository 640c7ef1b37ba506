/*
 * Checks how a Node's capability list is put together, with shell scripts standing in for engines.
 * Each script made by the fixture adds its arguments to a shared file and prints a fixed text, so
 * a test decides what a probe reads and can count how often an engine was started. The probes
 * remember their answers between calls, which the tests of repeated calls rely on; each test gets
 * a fresh directory and fresh probes.
 */
#include "internal/runtime/capabilities.h"

#include <sys/stat.h>

#include <chrono>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected list when no input adds anything. Its order matters, because the matchers compare
// element by element.
const std::vector<std::string> kAlways = {
    "accelerator:tcg", "storage:eckd", "storage:virtio-blk", "network:external", "network:osa",
    "network:virtio",  "network:user", "console:sclp",       "vsap"};

// Appends at the end, because NodeCapabilities puts whatever depends on the inputs after the fixed
// entries.
std::vector<std::string> Plus(std::vector<std::string> more) {
  std::vector<std::string> list = kAlways;
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

// A line counts when, after any leading blanks, it has the word name, a single blank and a closed,
// non-empty quoted name. The names come back sorted, not in the order listed: virtio-scsi-ccw is
// printed first but expected second.
TEST(ParseDeviceListing, TakesTheQuotedNameOfEachNameLine) {
  EXPECT_THAT(ParseDeviceListing("name \"virtio-scsi-ccw\", bus virtio-bus\n"
                                 "   name \"tormel-fba\"\n"
                                 "name \"\"\n"
                                 "name \"unclosed\n"
                                 "alias \"x-terminal3270\"\n"
                                 "Storage devices:\n"
                                 "\tname \"x-terminal3270\", desc \"a terminal\"\r\n"
                                 "name  \"two-blanks\""),
              ElementsAre("tormel-fba", "virtio-scsi-ccw", "x-terminal3270"));
}

class Capabilities : public ::testing::Test {
 protected:
  // An engine that notes each run in `runs` and prints `output`.
  std::string StandIn(std::string_view name, std::string_view output) {
    // The text is kept in a file and printed with cat, so the quotes and newlines in it need no
    // escaping for the shell.
    const std::string printed = dir.Write(fmt::format("{}.out", name), output);
    return dir.Write(name, fmt::format("#!/bin/bash\necho \"$@\" >>{}\ncat {}\n", dir.Path("runs"),
                                       printed),
                     0700);
  }
  size_t Runs() {
    const Result<std::string> runs = ReadFile(dir.Path("runs"));
    return runs.ok() ? Split(TrimRight(*runs, "\n"), '\n').size() : 0;
  }

  TempDir dir;
  EngineProbes probes;
};

TEST_F(Capabilities, FollowTheEngineTheHostAndTheHelpers) {
  const std::string engine =
      StandIn("engine", "name \"x-terminal3270\"\nname \"tormel-fba\"\nname \"virtio-scsi-ccw\"\n");
  const std::string present = dir.Write("present", "");
  const std::string absent = dir.Path("absent");
  const struct {
    std::string what;
    CapabilityInputs inputs;
    std::vector<std::string> list;
  } cases[] = {
      {"nothing beyond the build", {}, kAlways},
      {"an engine listing all three devices and a switch",
       {.Engine = engine, .NetSwitch = present, .KVMDevice = absent},
       Plus({"console:tn3270", "storage:fba", "storage:virtio-scsi", "network:internal"})},
      {"a switch path where there is none", {.NetSwitch = absent}, kAlways},
      {"KVM on an x86-64 host", {.KVMDevice = present, .HostArchitecture = "x86_64"}, kAlways},
      {"KVM on a z/Architecture host",
       {.KVMDevice = present, .HostArchitecture = "s390x"},
       Plus({"accelerator:kvm"})},
      {"no KVM device on a z/Architecture host",
       {.KVMDevice = absent, .HostArchitecture = "s390x"},
       kAlways},
      {"two bridge helpers", {.BridgeHelpers = {absent, present, present}}, Plus({"network:bridge"})},
      {"extensions' capabilities in their order",
       {.NetSwitch = present, .Extra = {"storage:zfs", "console:extra"}},
       Plus({"storage:zfs", "console:extra", "network:internal"})},
  };
  for (const auto& [what, inputs, list] : cases) {
    EXPECT_THAT(NodeCapabilities(inputs, probes), ElementsAreArray(list)) << what;
  }
}

TEST_F(Capabilities, RunTheEngineOncePerEngineFile) {
  const std::string engine = StandIn("engine", "name \"tormel-fba\"\n");
  const CapabilityInputs inputs{.Engine = engine};
  EXPECT_THAT(NodeCapabilities(inputs, probes), ElementsAreArray(Plus({"storage:fba"})));
  EXPECT_THAT(NodeCapabilities(inputs, probes), ElementsAreArray(Plus({"storage:fba"})));
  EXPECT_EQ(Runs(), 2u) << "one device listing and one iSCSI probe";

  // A replaced engine file, told apart by its modification time alone.
  const timespec later[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = time(nullptr) + 10, .tv_nsec = 0}};
  // Ten seconds ahead, the new time differs from that of the original file even where time stamps
  // are coarse.
  ASSERT_EQ(utimensat(AT_FDCWD, engine.c_str(), later, 0), 0);
  EXPECT_THAT(NodeCapabilities(inputs, probes), ElementsAreArray(Plus({"storage:fba"})));
  // Both the listing and the iSCSI probe have run again, two runs on top of the first two.
  EXPECT_EQ(Runs(), 4u);
}

// An error from the iSCSI driver itself shows that the engine has it. A complaint about an unknown
// driver outweighs that, as the last case shows by holding both texts.
TEST_F(Capabilities, ReadISCSIFromHowTheEngineRefusesTheProbe) {
  const struct {
    std::string output;
    bool iscsi;
  } cases[] = {
      {"tormel-system-s390x: -blockdev driver=iscsi: iSCSI: Failed to connect to LUN", true},
      {"qemu: -blockdev driver=iscsi,...: Unknown driver 'iscsi'", false},
      {"tormel-system-s390x: -blockdev: invalid option", false},
      {"iSCSI: but also Unknown driver 'iscsi'", false},
  };
  int number = 0;
  for (const auto& [output, iscsi] : cases) {
    // Each output gets an engine file of its own, so that no answer remembered for an earlier case
    // can be returned.
    const std::string engine = StandIn(fmt::format("engine{}", ++number), output);
    EXPECT_EQ(probes.HasISCSI(engine), iscsi) << output;
  }
  // The file holds a line for each engine started, and this compares only the beginning of the
  // first.
  const std::string arguments = Must(ReadFile(dir.Path("runs")));
  EXPECT_THAT(arguments, ::testing::StartsWith(
                             "-machine none -nodefaults -display none -S -blockdev "
                             "driver=iscsi,node-name=probe,transport=tcp,portal=127.0.0.1:1,"));
}

TEST_F(Capabilities, AnEngineThatHangsIsKilledAndCountsAsListingNothing) {
  // With exec, sleep takes the place of the shell, so killing the process ends the sleeper too and
  // leaves no orphan.
  const std::string engine = dir.Write(
      "engine", fmt::format("#!/bin/bash\necho run >>{}\nexec sleep 600\n", dir.Path("runs")),
      0700);
  EngineProbes impatient(300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(impatient.HasDevice(engine, "tormel-fba"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The timed-out listing is remembered like any other, so asking for a second device does not
  // start the engine again.
  EXPECT_FALSE(impatient.HasDevice(engine, "x-terminal3270"));
  EXPECT_EQ(Runs(), 1u);
}

}  // namespace
}  // namespace tormel::runtime
