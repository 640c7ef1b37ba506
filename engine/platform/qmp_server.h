#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/listener.h"
#include "engine/platform/qmp_value.h"

namespace tormel::engine {

struct QmpCommand {
  // Runs in the main loop. `result` starts as the empty object, which is the reply of a command
  // that returns nothing.
  std::function<bool(const QmpValue& arguments, QmpValue& result, EngineError& error)> run;
  // The names of its arguments, all of them required texts.
  std::vector<std::string> parameters;
};

// The JSON control protocol on a unix socket, for any number of clients at a time.
class QmpServer {
 public:
  QmpServer();
  ~QmpServer();

  bool listen(const std::string& path, EngineError& error) {
    return listener_.listen_unix(path, error);
  }

  void add_command(const std::string& name, QmpCommand command);
  // A command of the protocol that is refused as not supported, whatever its arguments.
  void add_unsupported_command(const std::string& name);

  // Goes to every client that has finished negotiating.
  void emit_event(std::string_view name, const QmpValue& data);
  void emit_event(std::string_view name);

 private:
  class Session;

  QmpValue execute(const std::string& name, const QmpValue& arguments) const;

  // A command without `run` is unsupported.
  std::map<std::string, QmpCommand> commands_;
  std::list<Session> sessions_;
  Listener listener_;
};

}  // namespace tormel::engine
