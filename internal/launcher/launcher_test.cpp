/*
 * Tests the argument lists as text. Most tests take a golden case by name, change a few fields and
 * build it again, then look at the values of one option, so each states only what its change
 * affects. The golden lists themselves are compared in full for two sites, one of them with commas
 * in its paths. Further tests cover refused inputs, an architecture without channels, a pool
 * driver made for the purpose, and the helpers that name I/O threads and internal networks.
 */
#include "internal/launcher/launcher.h"

#include <algorithm>
#include <mutex>

#include "internal/launcher/golden_cases.h"
#include "pkg/domain/architecture.h"
#include "pkg/extension/registry.h"
#include "test/support/expect.h"

namespace tormel::launcher {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Returns a copy that the test may change freely. For an unknown name the search ends at the end
// of the list, so the index equals the size and at() throws instead of reading past it.
GoldenCase Golden(std::string_view name) {
  const auto cases = GoldenCases({.Dir = "/state", .EngineDir = "/opt/tormel/bin"});
  return cases.at(std::ranges::find(cases, name, &GoldenCase::Name) - cases.begin());
}

// The values that follow `option` in the case's list and begin with `prefix`.
std::vector<std::string> Values(const GoldenCase& golden, std::string_view option,
                                std::string_view prefix = "") {
  // Builds the list anew on every call, so changes made to the case between two calls take effect.
  // The empty default prefix matches every value.
  const std::vector<std::string> arguments = Must(golden.Build());
  std::vector<std::string> values;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i - 1] == option && arguments[i].starts_with(prefix)) {
      values.push_back(arguments[i]);
    }
  }
  return values;
}

// The trace puts the case's name into a failure message, since all cases share one expectation.
void ExpectGoldenLists(const GoldenSite& site) {
  for (const GoldenCase& golden : GoldenCases(site)) {
    SCOPED_TRACE(golden.Name);
    EXPECT_THAT(Must(golden.Build()), ElementsAreArray(golden.Expected));
  }
}

TEST(Build, GivesTheGoldenLists) {
  ExpectGoldenLists({.Dir = "/var/lib/tormel", .EngineDir = "/opt/tormel/bin"});
}

// A comma separates properties within an option, so one in a path has to be doubled. Written as it
// stands, this directory would end the path early and add a logfile property to the option.
TEST(Build, CommaInAPathCannotAddAProperty) {
  ExpectGoldenLists({.Dir = "/state,logfile=/etc/passwd,", .EngineDir = "/opt/a,b/bin"});
}

// Each row names a golden case, a change that spoils it and the exact error expected, which also
// pins the device, pool or network that the message names.
TEST(Build, RefusesWhatItCannotWrite) {
  const struct {
    std::string_view base;
    void (*spoil)(GoldenCase&);
    std::string error;
  } cases[] = {
      {"Minimal",
       [](GoldenCase& c) {
         // Two things are wrong here, and the expected error is that of the definition: validation
         // comes before the check of the engine path.
         c.Space.VCPUs = 0;
         c.EnginePath = "bin/engine";
       },
       "refusing to build a command line for an invalid Execution Space: invalid definition: "
       "vcpus: must be at least 1"},
      {"S370Minimal", [](GoldenCase& c) { c.EnginePath = "bin/engine"; },
       R"(tormel binary must be an absolute path, got "bin/engine")"},
      {"Minimal", [](GoldenCase& c) { c.Paths.QMPSocket = ""; },
       "qmp and console socket paths are required"},
      {"Minimal", [](GoldenCase& c) { c.Paths.ConsoleSocket = ""; },
       "qmp and console socket paths are required"},
      {"ISCSI", [](GoldenCase& c) { c.Paths.ISCSISecrets.clear(); },
       R"(iscsi pool "san" has a password but no secret file was prepared)"},
      {"DASDOnIOThreads", [](GoldenCase& c) { c.Node.StoragePools[0].Path = ""; },
       R"(no directory storage pool named "pool")"},
      {"S370EveryDevice", [](GoldenCase& c) { c.Node.StoragePools[0].Path = ""; },
       R"(no directory storage pool named "pool")"},
      {"InternalNetwork", [](GoldenCase& c) { c.Paths.SwitchSockets = c.Paths.PortSockets = {}; },
       R"(network "osa0": no switch socket for internal network "back")"},
      {"InternalNetwork", [](GoldenCase& c) { c.Paths.PortSockets["back"] = ""; },
       R"(network "osa0": no port socket for internal network "back")"},
      {"UserNetwork",
       [](GoldenCase& c) { c.Node.ExternalNetworks[1].Kind = domain::ExternalNetworkKind("tap"); },
       R"(network "nic0": unsupported external kind "tap")"},
      {"BridgePorts", [](GoldenCase& c) { c.EnginePath = "/opt/x;reboot/bin/engine"; },
       R"(network "osa1": the engine path "/opt/x;reboot/bin/engine" may hold only ASCII )"
       "letters, digits and the characters @%_+=:,./-"},
  };
  for (const auto& [base, spoil, error] : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    GoldenCase golden = Golden(base);
    spoil(golden);
    EXPECT_THAT(golden.Build(), FailsWith(error));
  }
}

TEST(Build, ChoosesTheAccelerator) {
  GoldenCase golden = Golden("Minimal");
  // Nine processors would come to 9 * 256 = 2304 MiB, which the upper limit cuts to 2048.
  golden.Space.VCPUs = 9;
  EXPECT_THAT(Values(golden, "-accel"), ElementsAre("tcg,tb-size=2048"));
  // With a host of this architecture that reports the KVM capability the choice changes, and the
  // translation cache size goes away with TCG.
  golden.Node.Facts.Architecture = "s390x";
  golden.Node.Facts.Capabilities = {"accelerator:kvm"};
  EXPECT_THAT(Values(golden, "-accel"), ElementsAre("kvm"));
}

TEST(Build, MemoryThatCannotGrowHasNoSlots) {
  GoldenCase golden = Golden("Minimal");
  golden.Space.MemoryMaximumBytes = golden.Space.MemoryInitialBytes = 8ul << 30;
  EXPECT_THAT(Values(golden, "-m"), ElementsAre("8192M"));
}

// An unset read-ahead (0) is written only for a small cache, as one track less than the cache: 2
// gives 1 and 16 gives 15, while 17 tracks leave the property out. A read-ahead that is set is
// written as given, with or without a cache size.
TEST(Build, KeepsReadAheadBelowASmallTrackCache) {
  const struct {
    uint32_t cache_tracks, read_ahead;
    std::string properties;
  } cases[] = {{2, 0, ",cache-tracks=2,read-ahead=1"},
               {16, 0, ",cache-tracks=16,read-ahead=15"},
               {17, 0, ",cache-tracks=17"},
               {8, 3, ",cache-tracks=8,read-ahead=3"},
               {0, 4, ",read-ahead=4"}};
  GoldenCase golden = Golden("DASDOnIOThreads");
  golden.Node.VSAP.Enabled = false;
  for (const auto& [cache_tracks, read_ahead, properties] : cases) {
    golden.Space.Devices[0].CacheTracks = cache_tracks;
    golden.Space.Devices[0].ReadAhead = read_ahead;
    EXPECT_THAT(Values(golden, "-device", "tormel-eckd,drive=drv-dasd0"),
                ElementsAre(EndsWith("cylinders=2" + properties + ",bootindex=2")));
  }
}

TEST(Build, LastBootIndexStaysLastWhenItMovesBack) {
  GoldenCase golden = Golden("VirtioMediaAndSeed");
  // The expected index is 65535 + 2 = 65537. Held in 16 bits the sum would wrap to 1, and the
  // device would no longer come last.
  golden.Space.Devices[1].BootIndex = 65535;
  EXPECT_THAT(Values(golden, "-device", "scsi-hd"), ElementsAre(EndsWith(",bootindex=65537")));
}

TEST(Build, OwnKernelLeavesTheBootOrderAloneAndYieldsToAMedium) {
  GoldenCase golden = Golden("VirtioMediaAndSeed");
  // This replaces the whole system load. Although BootOnce is set, the disk keeps index 1 and the
  // CD drives get none, because a kernel given directly does not go through the boot order.
  golden.Space.SystemLoad = {.BootOnce = "inst0", .KernelPool = "pool", .Kernel = "vmlinuz"};
  EXPECT_THAT(Values(golden, "-device", "scsi-hd"), ElementsAre(EndsWith(",bootindex=1")));
  EXPECT_THAT(Values(golden, "-device", "scsi-cd"), Not(Contains(HasSubstr("bootindex"))));
  EXPECT_EQ(Must(golden.Build()).back(), "/state/pool/vmlinuz");

  // The definition's command line belongs to its own kernel, so "quiet" must not reach the kernel
  // taken from the medium.
  golden.Space.SystemLoad.CommandLine = "quiet";
  golden.Paths.MediumKernel = "/state/ipl-kernel";
  EXPECT_THAT(Values(golden, "-kernel"), ElementsAre("/state/ipl-kernel"));
  EXPECT_THAT(Values(golden, "-append"), IsEmpty());
}

TEST(Build, SeedNeedsBothItsImageAndTheSetting) {
  GoldenCase no_image = Golden("VirtioMediaAndSeed");
  // Copied before either case is changed, so that each lacks exactly one of the two conditions.
  GoldenCase disabled = no_image;
  no_image.Paths.GuestSeed = "";
  disabled.Space.GuestInit.Enabled = false;
  for (const GoldenCase& golden : {no_image, disabled}) {
    EXPECT_THAT(Must(golden.Build()), Not(Contains(HasSubstr("cidata"))));
  }
}

TEST(Build, PreviewNeedsNeitherTokenNorDirectory) {
  GoldenCase golden = Golden("S370EveryDevice");
  // Both values may be missing when a list is only shown. The object's id then ends in "none", and
  // a placeholder stands where the directory would be.
  golden.InstanceToken = golden.Paths.UnitRecordDir = "";
  EXPECT_THAT(Values(golden, "-object"), ElementsAre(HasSubstr("id=bdn-instance-none,")));
  EXPECT_THAT(Values(golden, "-chardev", "socket,id=unit-rdr1"),
              ElementsAre(HasSubstr("path=<execution-space>/unit-rdr1.sock,")));
}

TEST(Build, ArchitectureWithoutChannelsGetsPCIAndAScreen) {
  const domain::Architecture pc("pc");
  domain::ArchitectureRegistry architectures;
  // The registry is local to this test and reaches the build through the Installation, so the
  // built-in architectures stay as they are.
  architectures.Register({.Arch = pc, .Machines = {"q35"}, .EmulatedCPU = "max"});
  GoldenCase golden = Golden("UserNetwork");
  golden.Installation.Architectures = &architectures;
  golden.Space.Architecture = pc;
  golden.Space.MachineVersion = "q35";
  golden.Space.Networks[0].DevNo = "";
  golden.Space.Consoles = {
      {.ID = "vnc0", .Kind = domain::kConsoleVNC, .Listen = {"0.0.0.0", 5903, true}},
      {.ID = "vnc1", .Kind = domain::kConsoleVNC, .Listen = {"127.0.0.1", 5904}}};
  // Enabled on purpose: the test expects no iothread object, which shows that the policy alone
  // does not create them.
  golden.Node.VSAP.Enabled = true;
  golden.Paths.SerialPortFile = "/a,b/port";
  golden.Paths.ScreenSocket = "/a,b/screen.sock";

  EXPECT_THAT(Values(golden, "-machine"), ElementsAre("q35"));
  EXPECT_THAT(Values(golden, "-cpu"), ElementsAre("max"));
  EXPECT_THAT(Values(golden, "-object", "iothread"), IsEmpty());
  EXPECT_THAT(Values(golden, "-serial"), ElementsAre("chardev:bdncon0"));
  EXPECT_THAT(Values(golden, "-fw_cfg"), ElementsAre("name=etc/sercon-port,file=/a,,b/port"));
  // The screen socket comes first, with its comma doubled. Port 5903 on all interfaces gives ":3"
  // without an address, and the second VNC console gets no display.
  EXPECT_THAT(Values(golden, "-vnc"), ElementsAre("unix:/a,,b/screen.sock,id=screen", ":3"));
  EXPECT_THAT(Values(golden, "-device"), ElementsAre("VGA", StartsWith("virtio-balloon-pci,"),
                                                     "virtio-net-pci,netdev=net-nic0"));
}

// Knows one volume, "known".
class FakePoolDriver : public extension::PoolDriver {
 public:
  domain::StoragePoolKind Kind() const override { return domain::StoragePoolKind("fake"); }
  // Validation reads these rules; they admit virtio block devices for pools of this kind.
  domain::PoolKindRules Rules() const override { return {.Devices = {domain::kDeviceVirtioBlk}}; }
  Result<std::vector<std::string>> Drive(const domain::StoragePool& pool,
                                         std::string_view name) override {
    if (name != "known") return Error("no such volume");
    // The comma is already doubled here, and the finished option holds it unchanged: a driver
    // returns its options ready to use and does its own escaping.
    return std::vector<std::string>{"file.driver=fake", "file.image=" + pool.Name + ",,known"};
  }

  std::string Capability() const override { return ""; }
  bool Available(const Context&) override { return true; }
  // The volume operations are here to complete the interface and do nothing but fail.
  Result<std::vector<domain::Volume>> Volumes(const Context&, const domain::StoragePool&) override {
    return Error("unused");
  }
  Result<domain::Volume> CreateVolume(const Context&, const domain::StoragePool&, std::string_view,
                                      const domain::VolumeFormat&, uint64_t) override {
    return Error("unused");
  }
  Status ResizeVolume(const Context&, const domain::StoragePool&, std::string_view,
                      uint64_t) override {
    return Error("unused");
  }
  Status DeleteVolume(const Context&, const domain::StoragePool&, std::string_view) override {
    return Error("unused");
  }
};

TEST(Build, PoolDriverSuppliesTheDriveOptions) {
  const auto driver = std::make_shared<FakePoolDriver>();
  // Validation learns the kind's rules from the registry; the build only asks the drivers it is
  // given.
  extension::RegisterPoolDriver(driver);
  GoldenCase golden = Golden("ISCSI");
  golden.Node.StoragePools[1].Kind = driver->Kind();
  // Keeps just the first device, lun-a, so that a single drive is left to check.
  golden.Space.Devices.resize(1);
  golden.Space.Devices[0].Volume = "known";
  const Result<std::vector<std::string>> without_driver = golden.Build();
  // Either outcome is accepted, a refusal or a list, as long as the options of a driver that was
  // not passed in do not appear.
  EXPECT_FALSE(without_driver.ok() &&
               Join(*without_driver, " ").find("file.driver=fake") != std::string::npos);

  // Starts over from the golden case, whose volume the driver does not know. Its error has to come
  // back with the device's name in front.
  golden = Golden("ISCSI");
  golden.Installation.PoolDrivers = {driver};
  golden.Node.StoragePools[1].Kind = driver->Kind();
  golden.Space.Devices.resize(1);
  EXPECT_THAT(golden.Build(), FailsWith(R"(device "lun-a": no such volume)"));

  golden.Space.Devices[0].Volume = "known";
  EXPECT_THAT(Values(golden, "-drive"),
              ElementsAre("if=none,id=drv-lun-a,format=raw,file.driver=fake,"
                          "file.image=san,,known,cache=none"));
}

TEST(VSAPThreadIDs, NoMoreThreadsThanVolumesAndAtLeastOne) {
  GoldenCase golden = Golden("DASDOnIOThreads");
  // The case has three volumes, so four threads are cut to three. A setting of 0 still gives one
  // thread while the policy is enabled.
  golden.Node.VSAP.Threads = 4;
  EXPECT_THAT(VSAPThreadIDs(golden.Space, golden.Node), ElementsAre("vsap0", "vsap1", "vsap2"));
  golden.Node.VSAP.Threads = 0;
  EXPECT_THAT(VSAPThreadIDs(golden.Space, golden.Node), ElementsAre("vsap0"));
}

TEST(SortedInternalNetworks, NamesEachOnce) {
  domain::ExecutionSpace space;
  // "b" appears twice and out of order, and "lan" is external: the result drops the repeat, leaves
  // out the external network and sorts the rest.
  space.Networks = {{.Scope = domain::kScopeInternal, .Network = "b"},
                    {.Scope = domain::kScopeExternal, .Network = "lan"},
                    {.Scope = domain::kScopeInternal, .Network = "a"},
                    {.Scope = domain::kScopeInternal, .Network = "b"}};
  EXPECT_THAT(SortedInternalNetworks(space), ElementsAre("a", "b"));
}

}  // namespace
}  // namespace tormel::launcher
