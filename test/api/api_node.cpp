/*
 * Runs the API server inside the test process and reaches it by direct handler calls or through a
 * loopback listener on a thread of its own. Each restart first ends that thread, then builds a
 * server from the current configuration, so configuration changes have to come before it.
 */
#include "test/api/api_node.h"

#include "internal/api/listener.h"
#include "internal/store/credential_store.h"
#include "test/support/expect.h"

namespace tormel::api {

using test::Must;

APINode::APINode() {
  api_config.Addr = "127.0.0.1:8676";
  api_config.Log = log.logger();
  RestartServer();
}

APINode::~APINode() { StopServing(); }

void APINode::StopServing() {
  // Cancelling comes before the join, which otherwise would wait for a Serve that nobody told to
  // end.
  if (serving_) serving_->Cancel();
  if (serve_thread_.joinable()) serve_thread_.join();
}

void APINode::RestartServer() {
  StopServing();
  server.reset();
  server = Must(Server::New(database.get(), manager.get(), api_config));
  // A cancelled source stays cancelled, so the next Serve needs a new one; the empty URL makes it
  // open a new listener as well.
  serving_ = std::make_unique<CancelSource>();
  url_.clear();
}

http::Recorder APINode::Call(std::string method, std::string target, std::string body,
                             const Headers& headers) {
  http::Request request(std::move(method), std::move(target));
  request.headers().Set("Host", api_config.Addr);
  request.SetPeer(kPeer);
  if (!body.empty()) {
    request.headers().Set("Content-Type", "application/json");
    request.headers().Set("Content-Length", std::to_string(body.size()));
    request.SetBody(std::move(body));
  }
  // Set last, so a caller's header replaces the default of the same name.
  for (const auto& [name, value] : headers) request.headers().Set(name, value);
  http::Recorder response;
  server->Handler()(response, request);
  return response;
}

std::string APINode::SignIn(std::string_view user) {
  const Time now = server->Now();
  // The session is made for the host of kPeer and lasts eight hours on the server's clock, which a
  // test may have moved.
  return Must(store::CredentialStore(*database).NewSession(ctx, user, HostOnly(kPeer), now,
                                                           now + 8h));
}

http::Recorder APINode::CallAs(std::string_view user, std::string method, std::string target,
                               std::string body, Headers headers) {
  headers.emplace_back("Cookie", std::string(kSessionCookie) + "=" + SignIn(user));
  return Call(std::move(method), std::move(target), std::move(body), headers);
}

std::string APINode::Serve() {
  if (!url_.empty()) return url_;
  UniqueFd listener = Must(ListenTCP("127.0.0.1:0"));
  url_ = fmt::format("http://127.0.0.1:{}", PortOf(listener.get()));
  // The lambda is not mutable; the shared pointer lets it still move the descriptor out.
  serve_thread_ = std::thread([this, fd = std::make_shared<UniqueFd>(std::move(listener))] {
    const Status served = server->Serve(serving_->context(), std::move(*fd));
    if (!served.ok()) ADD_FAILURE() << served.error();
  });
  return url_;
}

json::Value APINode::Parse(const http::Recorder& response) {
  return Must(json::Parse(response.body()));
}

}  // namespace tormel::api
