#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "pkg/base/json.h"
#include "test/runtime/test_node.h"

namespace tormel::api {

// The API server in process over a TestNode: a real state database, the real manager and the
// real engines. Handlers are called directly (Call) or over a loopback port (Serve) for clients
// such as curl and WebSocket tools.
class APINode : public runtime::TestNode {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Callers come from here unless a call says otherwise.
  static inline const std::string kPeer = "127.0.0.1:40000";

  APINode();
  ~APINode();

  // Replaces the server by one made with the current `api_config` (after a Restart, too).
  void RestartServer();

  // Calls the middleware chain and the handler in process. A body is sent with its
  // Content-Length and, unless the headers say otherwise, as JSON.
  http::Recorder Call(std::string method, std::string target, std::string body = "",
                      const Headers& headers = {});
  // The same with a session of `user` made in the store.
  http::Recorder CallAs(std::string_view user, std::string method, std::string target,
                        std::string body = "", Headers headers = {});
  // A session of `user`: its cookie token.
  std::string SignIn(std::string_view user);

  // Serves on an ephemeral loopback port until the fixture goes; "http://127.0.0.1:<port>".
  std::string Serve();

  static json::Value Parse(const http::Recorder& response);

  Config api_config;
  std::unique_ptr<Server> server;

 private:
  void StopServing();

  std::unique_ptr<CancelSource> serving_;
  std::thread serve_thread_;
  std::string url_;
};

}  // namespace tormel::api
