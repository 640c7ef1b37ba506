#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/json_form.h"
#include "pkg/base/queue.h"

// The daemon's side of QMP, the JSON control protocol of the engines.
namespace tormel::qmp {

inline constexpr ErrorClass ErrMonitorClosed{"qmp: monitor closed"};
inline constexpr ErrorClass ErrProtocolViolation{"qmp: protocol violation"};

// The engine's refusal of a command; look for it with `error.As<qmp::ErrorReply>()`.
struct ErrorReply {
  std::string Class;
  std::string Desc;

  Error ToError() const;
  void Describe(json::Form& form);
};

// The first message of a connection.
struct Greeting {
  struct Release {
    int64_t Major = 0;
    int64_t Minor = 0;
    int64_t Micro = 0;
    void Describe(json::Form& form);
  };
  struct VersionInfo {
    Release QEMU;
    std::string Package;
    void Describe(json::Form& form);
  };
  struct Body {
    VersionInfo Version;
    std::vector<std::string> Capabilities;
    void Describe(json::Form& form);
  };

  Body QMP;

  // False for a message of another kind, which reads as an empty greeting.
  bool Acceptable() const;
  void Describe(json::Form& form);
};

struct Event {
  std::string Name;
  std::string Data;  // JSON text; empty when the event carried none.
  int64_t Seconds = 0;
  int64_t Microseconds = 0;
};

// An open connection to an engine, safe to use from several threads. Destroying it closes it.
class Monitor {
 public:
  virtual ~Monitor() = default;

  // Fails every request that still waits with ErrMonitorClosed. May be called more than once.
  virtual void Close() = 0;

  // Closed when the connection ends.
  virtual Queue<Event>& Events() = 0;

  // Sends one command and waits for its reply. Either pointer may be null: no arguments are sent,
  // no result is wanted. A refusal or the end of `ctx` leaves the connection open.
  virtual Status Execute(const Context& ctx, std::string_view command, const json::Value* arguments,
                         json::Value* result) = 0;

  virtual const qmp::Greeting& Greeting() const = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;

  virtual Result<std::unique_ptr<Monitor>> Dial(const Context& ctx,
                                                const std::string& socket_path) const = 0;
};

}  // namespace tormel::qmp
