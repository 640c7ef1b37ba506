#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/base/nullable_list.h"
#include "pkg/domain/node.h"

namespace tormel::runtime {

struct NetworkAttachment {
  std::string ExecutionSpaceID;
  std::string ExecutionSpaceName;
  std::string InterfaceID;
  std::string Adapter;
  std::vector<std::string> DevNos;
  std::string MAC;
  bool Active = false;  // Never on a Node that is not this host.

  void Describe(json::Form& form);
};

// A network definition beside what uses it and what the host shows of it.
struct NetworkView {
  std::string UUID;
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Type;  // "external" or "internal".
  std::string Scope = "node";
  std::string NodeID;
  std::string NodeName;
  std::string Kind;
  std::string Bridge;
  std::string HostInterface;
  bool HostInterfaceConfigured = false;
  uint16_t VLANID = 0;
  int64_t MTU = 0;
  NullableList<NetworkAttachment> Attachments = NullableList<NetworkAttachment>::Empty();
  std::string Status;  // "online", "offline", "idle" or "unknown".
  std::string StatusDetail;

  void Describe(json::Form& form);
};

struct TopologyVertex {
  std::string ID;
  std::string Kind;
  std::string NodeID;
  std::string Label;
  std::string SubKind;
  std::string Ref;
  std::string Detail;
  std::string Status;
  std::string Note;
  std::string MAC;
  std::string Address;
  std::string Hostname;
  std::string Definition;

  void Describe(json::Form& form);
};

struct TopologyEdge {
  std::string From;
  std::string To;
  std::string Kind;

  void Describe(json::Form& form);
};

// One Node's networking as a graph, for drawing.
struct Topology {
  std::string At;
  std::vector<TopologyVertex> Vertices;  // By id, byte for byte.
  NullableList<TopologyEdge> Edges;      // In the order they were made; null when none.

  void Describe(json::Form& form);
};

struct FoundNetwork {
  NetworkView View;
  domain::Node Node;
};

// What a host interface shows in the topology; each reads the record alone.
std::string InterfaceDetail(const domain::HostInterface& interface);
std::string InterfaceStatus(const domain::HostInterface& interface);
std::string InterfaceNote(const domain::HostInterface& interface);

}  // namespace tormel::runtime
