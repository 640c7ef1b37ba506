#pragma once

#include <string>
#include <vector>

#include "pkg/domain/architecture.h"
#include "pkg/domain/node.h"
#include "pkg/netaddr/netaddr.h"

// How the consoles of an Execution Space are described to those who want to reach them.
namespace tormel::runtime {

// The operator console's socket.
struct Console {
  std::string Kind;
  std::string Path;
  std::string Protocol;
  bool Available = false;
  bool Exclusive = false;
  std::string Hint;

  void Describe(json::Form& form);
};

Console ConsoleAt(const domain::ArchitectureRegistry& architectures,
                  const domain::ExecutionSpace& space, const std::string& socket_path);

using ConsoleStatus = TextEnum<struct ConsoleStatusTag>;
inline const ConsoleStatus kConsoleListening{"listening"};
inline const ConsoleStatus kConsoleNotListening{"not-listening"};
inline const ConsoleStatus kConsoleInactive{"inactive"};
inline const ConsoleStatus kConsoleUnknown{"unknown"};

// One console of a listing.
struct ConsoleView {
  std::string ID;
  domain::ConsoleKind Kind;
  std::string Access;
  std::string DevNo;
  std::string Protocol;
  std::string NodeID;
  std::string NodeName;
  std::string Address;
  uint16_t Port = 0;
  bool AllInterfaces = false;
  ConsoleStatus Status;
  std::string Connect;
  std::string Note;

  void Describe(json::Form& form);
};

// The operator console, then the network consoles. `live` tells whether the engine runs here.
std::vector<ConsoleView> ListConsoles(const domain::ExecutionSpace& space, const domain::Node& node,
                                      bool live);

// Fails, as a conflict, while the display that the System Load asks for has no client. `node` may
// be null.
Status ConsoleWaitSatisfied(const domain::ExecutionSpace& space, const domain::Node* node);

std::vector<netaddr::IP> AddressesOf(const std::vector<domain::HostInterface>& interfaces);
// From the Node's recorded facts.
std::vector<netaddr::IP> NodeAddresses(const domain::Node& node);

}  // namespace tormel::runtime
