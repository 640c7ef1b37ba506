#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/http/request.h"
#include "internal/http/response.h"
#include "pkg/base/json_fwd.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

// How a new definition, posted or cloned, is completed, checked and stored, and the checks that an
// edited definition passes as well.
namespace tormel::api {

class Server;

// The volume that a device is to get.
struct DeployVolume {
  std::string Pool;
  std::string Volume;
  bool Create = false;  // Make it now.
  uint64_t SizeBytes = 0;
  uint32_t Cylinders = 0;

  void Describe(json::Form& form);
};

// By device id.
using VolumeChoices = std::map<std::string, DeployVolume, std::less<>>;

// An installation medium to attach as the device "install0".
struct InstallImage {
  std::string Pool;
  std::string Volume;

  void Describe(json::Form& form);
};

// What POST /nodes/{id}/execution-spaces takes.
struct ExecutionSpaceBody {
  std::string ID;
  std::string Name;
  std::string Description;
  uint16_t ExecutionSpaceID = 0;  // 0: the lowest free one.
  domain::Architecture Architecture;
  std::string MachineVersion;
  domain::Accelerator Accelerator;
  uint16_t VCPUs = 0;
  int64_t CPUWeight = 0;
  std::string CPUMode;
  uint64_t MemoryInitialBytes = 0;
  uint64_t MemoryMaximumBytes = 0;
  NullableList<domain::DeviceAssignment> Devices;
  NullableList<domain::NetworkAssignment> Networks;
  std::vector<domain::ConsoleDevice> Consoles;
  domain::SystemLoad SystemLoad;
  domain::GuestInit GuestInit;
  bool Autostart = false;
  VolumeChoices Volumes;
  std::optional<InstallImage> Install;

  // Inactive and unlocked; only "tcg" of the accelerators survives, anything else leaves the
  // choice to the engine's command line.
  domain::ExecutionSpace ToDomain(const std::string& node_id) const;

  void Describe(json::Form& form);
};

// Settles what depends on the Node, makes the chosen volumes, checks, stores, audits
// "create-execution-space" and answers 201 with the definition, or the failure. Refusals of the
// definition are audited "refused"; failures before it is complete are not audited. Volumes made
// here are deleted again when the definition cannot be stored. Holds the Node's lock in
// `server.node_locks()` from the Node's read to the definition's write, as EditNode does: the
// caller must hold no Execution Space's mutex or internal network's lock.
void StoreNew(Server& server, http::ResponseWriter& response, const http::Request& request,
              domain::ExecutionSpace space, const VolumeChoices& choices,
              const std::optional<InstallImage>& medium, std::string_view extra_detail);

// The Node's capabilities (skipped when it lists none), then its console endpoints.
Status CheckAgainstNode(const Server& server, const Context& ctx,
                        const domain::ExecutionSpace& space, const domain::Node& node);

// Fills empty MAC addresses: an adapter keeps the one its id had in `previous`, others get a
// random one.
void GiveAdaptersAddresses(domain::ExecutionSpace& space,
                           const domain::ExecutionSpace* previous);

// Moves console ports off the 3270 endpoints of `others` and of the consoles settled before.
void SettleConsoles(domain::ExecutionSpace& space, std::span<const domain::ExecutionSpace> others);

// The installation's machines, as the server was given them.
const domain::ArchitectureRegistry& ArchitecturesOf(const Server& server);

// That no other definition of the Node writes one of its volumes.
Status VolumesNotShared(const Server& server, const Context& ctx,
                        const domain::ExecutionSpace& space, const domain::Node& node);

}  // namespace tormel::api
