/*
 * Builds an engine's command line, starts the engine as a child process and connects a QMP client
 * to it. The engine is the listening side of the QMP socket, so the constructor dials until the
 * socket answers or the child exits. Commands and state queries then share that one monitor, each
 * under a new time limit.
 */
#include "test/engine/running_engine.h"

#include "internal/qmp/client.h"
#include "pkg/base/text.h"

namespace tormel::test {

std::vector<std::string> EngineArguments(std::string_view target, const std::string& qmp_socket,
                                         std::string_view more, std::string_view machine_options) {
  std::vector<std::string> arguments = {
      BuiltProgram(fmt::format("tormel-system-{}", target)),
      "-machine",
      fmt::format("{}{}", target == "s390x" ? "tormel-ccw-0.1" : "tormel-s370x", machine_options),
      "-S",
      "-qmp",
      fmt::format("unix:{},server=on,wait=off", qmp_socket)};
  for (const std::string_view word : Fields(more)) arguments.emplace_back(word);
  return arguments;
}

RunningEngine::RunningEngine(std::vector<std::string> arguments, const std::string& qmp_socket)
    : child_({.argv = std::move(arguments)}) {
  const Context patience = Patiently();
  while (true) {
    auto dialled = qmp::UnixDialer(kPatience).Dial(patience, qmp_socket);
    if (dialled.ok()) {
      monitor_ = std::move(*dialled);
      return;
    }
    // The 5 ms wait for the child is also the pause between two dials. If it succeeds, the engine
    // has exited and another dial would be useless.
    if (patience.Done() || child_.process().Wait(patience.WithTimeout(5ms)).ok()) {
      throw std::runtime_error("the engine did not start: " + child_.output());
    }
  }
}

Status RunningEngine::Execute(std::string_view command) {
  return monitor_->Execute(Patiently(), command, nullptr, nullptr);
}

std::string RunningEngine::RunState() {
  return Must(qmp::QueryStatus(Patiently(), *monitor_)).Status;
}

std::string ReadThrough(int socket, std::string_view ending) {
  const Context patience = Patiently();
  std::string text;
  // One byte per read takes nothing beyond the ending, so the next call finds the rest still in
  // the socket.
  for (char c; !text.ends_with(ending); text += c) {
    if (ReadSome(patience, socket, {&c, 1}).value_or(0) == 0) {
      throw std::runtime_error(
          fmt::format("got only {} waiting for {}", Quote(text), Quote(ending)));
    }
  }
  return text;
}

}  // namespace tormel::test
