#include "pkg/domain/architecture.h"

#include "pkg/base/json_form.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

TEST(ArchitectureRegistry, PublishesTheBuiltinsSortedByName) {
  const ArchitectureRegistry registry;
  EXPECT_EQ(registry.Find({}), nullptr);
  EXPECT_EQ(
      json::Encode(registry.All()),
      R"~([{"architecture":"s370","label":"IBM System/370 (s370)","machines":["tormel-s370x"],)~"
      R"("channel_devices":true,"system_load":true,"family":"s370","device_number_example":"390",)"
      R"("device_kinds":["s370-dasd","s370-tape","s370-printer","s370-reader","s370-punch"],)"
      R"("no_networks":true,"no_guest_init":true,"max_memory_bytes":16777216,"max_vcpus":1},)"
      R"~({"architecture":"s390x","label":"IBM Z (s390x)","machines":["tormel-ccw-0.1"],)~"
      R"("channel_devices":true,"system_load":true,"device_number_example":"fe.0.0100"}])");
}

TEST(ArchitectureRegistryDeathTest, AFaultyRegistrationStopsTheProcess) {
  ArchitectureRegistry registry;
  EXPECT_DEATH(registry.Register({.Arch = Architecture("arm")}),
               "needs a name and at least one machine");
  EXPECT_DEATH(registry.Register({.Arch = kArchS390X, .Machines = {"m"}}),
               "architecture s390x is registered twice");
}

TEST(AcceleratorFor, UsesKVMOnlyOnAHostOfTheSameArchitectureThatHasIt) {
  const struct {
    Accelerator asked;
    std::string host;
    std::string capability;
    Accelerator used;
  } cases[] = {
      {{}, "s390x", "accelerator:kvm", kAcceleratorKVM},
      {kAcceleratorKVM, "s390x", "accelerator:kvm", kAcceleratorKVM},
      {kAcceleratorTCG, "s390x", "accelerator:kvm", kAcceleratorTCG},
      {kAcceleratorKVM, "x86_64", "accelerator:kvm", kAcceleratorTCG},
      {kAcceleratorKVM, "s390x", "accelerator:tcg", kAcceleratorTCG},
  };
  for (const auto& [asked, host, capability, used] : cases) {
    const Node node{.Facts = {.Architecture = host, .Capabilities = {capability}}};
    EXPECT_EQ(AcceleratorFor({.Accelerator = asked}, &node), used) << asked << " on " << host;
    EXPECT_EQ(AcceleratorFor({.Accelerator = asked}, nullptr), kAcceleratorTCG);
  }
}

TEST(CPUModelFor, AsksTheArchitectureBeforeFallingBack) {
  ArchitectureRegistry registry;
  EXPECT_EQ(registry.CPUModelFor(test::ValidS390XSpace(), nullptr, kAcceleratorTCG), "");

  ExecutionSpace space{.Architecture = Architecture("chooser")};
  registry.Register(
      {.Arch = space.Architecture,
       .Machines = {"m"},
       .AcceleratedCPU = "host",
       .EmulatedCPU = "max",
       .ResolveCPU = [](const ExecutionSpace& asked, auto, auto) { return asked.CPUMode; }});
  EXPECT_EQ(registry.CPUModelFor(space, nullptr, kAcceleratorKVM), "host");
  EXPECT_EQ(registry.CPUModelFor(space, nullptr, kAcceleratorTCG), "max");
  space.CPUMode = "chosen";
  EXPECT_EQ(registry.CPUModelFor(space, nullptr, kAcceleratorKVM), "chosen");
}

}  // namespace
}  // namespace tormel::domain
