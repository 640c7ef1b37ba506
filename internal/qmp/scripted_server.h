#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/base/fd.h"

namespace tormel::qmp {

// For tests: a QMP server on a real unix socket that says what it is told to. It
// serves one connection at a time. It accepts qmp_capabilities and refuses every command that has
// no script; scripts may be changed while it runs.
class ScriptedServer {
 public:
  static constexpr std::string_view kGreeting =
      R"({"QMP": {"version": {"qemu": {"major": 11, "minor": 1, "micro": 0}, "package": ""},)"
      R"( "capabilities": []}})";

  // One request, and the connection to answer it on. Handlers run on the server's thread.
  class Call {
   public:
    Call(int socket, std::string id) : socket_(socket), id_(std::move(id)) {}

    const std::string& id() const { return id_; }
    void Return(std::string_view result_json = "{}") const;
    void Refuse(std::string_view error_class, std::string_view description) const;
    // Any bytes at all.
    void Send(std::string_view bytes) const;
    void HangUp() const;

   private:
    int socket_;
    std::string id_;
  };
  using Handler = std::function<void(const Call&)>;

  explicit ScriptedServer(std::string path, std::string_view greeting = kGreeting);
  // Hangs up and removes the socket.
  ~ScriptedServer();

  const std::string& path() const { return path_; }

  void On(const std::string& command, Handler handler);
  void Answer(const std::string& command, std::string result_json = "{}");

  // Everything received so far: the requests as they were written, and their command names.
  std::vector<std::string> requests() const;
  std::vector<std::string> commands() const;

 private:
  void AcceptLoop(const Context& ctx);
  Status Serve(const Context& ctx, int socket);
  Handler Record(std::string_view request, const std::string& command);

  const std::string path_;
  const std::string greeting_;
  const UniqueFd listener_;

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  std::vector<std::string> commands_;

  std::jthread thread_;
};

}  // namespace tormel::qmp
