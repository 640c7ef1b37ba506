#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/domain/architecture.h"

// What the daemon and its extensions tell each other about the installation.
namespace tormel::extension {

struct Capabilities {
  std::string Product;
  std::string Version;
  std::vector<domain::NodeKind> NodeKinds;
  std::vector<domain::ArchitectureInfo> Architectures;

  void Describe(json::Form& form);
};

// An address that a DHCP server gave to a guest.
struct Lease {
  std::string MAC;
  std::string Address;
  std::string Hostname;

  void Describe(json::Form& form);
  bool operator==(const Lease&) const = default;
};

struct PublishedPort {
  std::string Protocol;
  uint16_t HostPort = 0;
  uint16_t GuestPort = 0;
  bool AllInterfaces = false;
  std::string Name;
  std::string Network;  // The ID of the adapter.
  domain::NetworkScope Scope;

  void Describe(json::Form& form);
  bool operator==(const PublishedPort&) const = default;
};

// The forwards of one Execution Space that its engine does not serve by itself.
struct Publication {
  std::string ExecutionSpaceID;
  std::string Name;
  bool Running = false;
  std::vector<std::string> MACs;
  std::vector<PublishedPort> Ports;

  void Describe(json::Form& form);
  bool operator==(const Publication&) const = default;
};

// How to sign in to a guest. Its JSON form holds the secrets.
struct GuestConnection {
  std::string ExecutionSpaceID;
  std::string Name;
  std::string Hostname;
  std::string User;
  std::string PrivateKey;
  std::string Password;
  std::vector<std::string> MACs;

  void Describe(json::Form& form);
  bool operator==(const GuestConnection&) const = default;
};

struct ExecutionSpaceSummary {
  std::string ID;
  std::string Name;
  std::string State;
  uint16_t VCPUs = 0;
  uint64_t MemoryBytes = 0;
  std::vector<std::string> Devices;
  std::vector<std::string> Networks;
  std::string Hostname;
  std::string User;

  void Describe(json::Form& form);
  bool operator==(const ExecutionSpaceSummary&) const = default;
};

struct NodeSummary {
  std::string ID;
  std::string Name;
  domain::NodeKind Kind;
  std::string Host;
  domain::NodeState State;
  uint16_t VCPUs = 0;
  uint64_t MemoryBytes = 0;
  std::vector<std::string> Capabilities;
  std::string UUID;
  std::string Architecture;
  std::string TormelVersion;
  uint16_t DetectedCPUs = 0;
  uint64_t DetectedMemoryBytes = 0;
  std::vector<std::string> StoragePools;
  std::vector<std::string> Networks;
  std::vector<std::string> Images;
  std::vector<ExecutionSpaceSummary> ExecutionSpaces;

  void Describe(json::Form& form);
  bool operator==(const NodeSummary&) const = default;
};

struct Snapshot {
  std::string Product;
  std::vector<NodeSummary> Nodes;

  void Describe(json::Form& form);
  bool operator==(const Snapshot&) const = default;
};

}  // namespace tormel::extension
