#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

using ConsoleKind = TextEnum<struct ConsoleKindTag>;
inline const ConsoleKind kConsoleVNC{"vnc"};
inline const ConsoleKind kConsole3270{"3270"};
inline const ConsoleKind kConsole3215{"3215"};
inline const ConsoleKind kConsoleSCLP{"sclp"};

// The port of VNC display 0.
inline constexpr uint16_t kFirstVNCPort = 5900;

// Where the Node listens for a console's clients.
struct ConsoleEndpoint {
  std::string Address;
  uint16_t Port = 0;
  bool AllInterfaces = false;  // Confirms that 0.0.0.0 or :: is meant.

  // "127.0.0.1:3270", "[::1]:3270".
  std::string String() const;
  // True when the two cannot both be listened on.
  bool Overlaps(const ConsoleEndpoint& other) const;

  void Describe(json::Form& form);
  bool operator==(const ConsoleEndpoint&) const = default;
};

// A console beyond the operator console that every Execution Space has.
struct ConsoleDevice {
  std::string ID;
  ConsoleKind Kind;
  std::string DevNo;
  ConsoleEndpoint Listen;

  void Describe(json::Form& form);
  bool operator==(const ConsoleDevice&) const = default;
};

}  // namespace tormel::domain
