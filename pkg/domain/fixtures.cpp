/*
 * Builds one Node and two Execution Space definitions that fit together as a set. The spaces carry
 * the Node's ID and refer to its pool "default" and, for the adapter, its network "nat" by name,
 * so renaming either one here means changing the other side too. Together the spaces take 3 of the
 * Node's 8 processors. Each call returns a fresh value, which a test may change freely.
 */
#include "pkg/domain/fixtures.h"

#include "pkg/domain/architecture.h"

namespace tormel::test {

using namespace domain;

// Shared by the three builders, so that the spaces' NodeID and the Node's ID cannot drift apart.
constexpr char kNodeID[] = "qnod-0000000000000001";

// Facts stay at their defaults, so Health gives unknown until a test fills them in. The health
// test counts on exactly 8 processors and 16 GiB.
Node ValidNode(std::string pool_path) {
  return {
      .ID = kNodeID,
      .UUID = "6f1c2a34-5b6d-4e7f-8a90-b1c2d3e4f506",
      .Name = "node1",
      .Kind = kNodeLocal,
      .Host = "node1.example",
      .TotalVCPUCapacity = 8,
      .TotalMemoryBytes = 16 * kGiB,
      .StoragePools = {{.ID = "pool-0000000000000001",
                        .Name = "default",
                        .Kind = kPoolDir,
                        .Path = std::move(pool_path)}},
      .ExternalNetworks = {{.ID = "extnet-0000000000000001", .Name = "nat", .Kind = kNetworkUser},
                           {.ID = "extnet-0000000000000002",
                            .Name = "lan",
                            .Kind = kNetworkBridge,
                            .Bridge = "br0"}},
      .InternalNetworks = {{.ID = "intnet-0000000000000001", .Name = "lab", .Segment = 1}},
  };
}

// SystemLoad names the boot device by the ID of an entry in Devices, so "dasd0" has to change in
// both places.
ExecutionSpace ValidS390XSpace() {
  return {
      .ID = "part-0000000000000001",
      .NodeID = kNodeID,
      .Name = "linux1",
      .ExecutionSpaceID = 1,
      .Architecture = kArchS390X,
      .MachineVersion = kMachineS390X,
      .VCPUs = 2,
      .MemoryInitialBytes = kGiB,
      .MemoryMaximumBytes = kGiB,
      .Devices = {{.ID = "dasd0",
                   .Name = "root",
                   .Kind = kDeviceECKD,
                   .Pool = "default",
                   .Volume = "linux1.ckd",
                   .Format = kFormatRaw,
                   .DevNo = "fe.0.0100",
                   .Cylinders = 10,
                   .BootIndex = 1}},
      .Networks = {{.ID = "osa0",
                    .Name = "lan",
                    .Scope = kScopeExternal,
                    .Network = "nat",
                    .DevNo = "fe.0.0600",
                    .Adapter = kAdapterOSA}},
      .SystemLoad = {.BootDevice = "dasd0"},
      .DesiredState = kDesiredInactive,
  };
}

// Sets no maximum memory and no networks, and uses the bare device number "150" where the other
// space has the fe.0 form.
ExecutionSpace ValidS370Space() {
  return {
      .ID = "part-0000000000000002",
      .NodeID = kNodeID,
      .Name = "mvs1",
      .ExecutionSpaceID = 2,
      .Architecture = kArchS370,
      .MachineVersion = kMachineS370,
      .VCPUs = 1,
      .MemoryInitialBytes = 16 * kMiB,
      .Devices = {{.ID = "dasd0",
                   .Name = "mvsres",
                   .Kind = kDeviceS370DASD,
                   .Pool = "default",
                   .Volume = "mvsres.ckd",
                   .Format = kFormatRaw,
                   .DevNo = "150"}},
      .SystemLoad = {.BootDevice = "dasd0"},
      .DesiredState = kDesiredInactive,
  };
}

}  // namespace tormel::test
