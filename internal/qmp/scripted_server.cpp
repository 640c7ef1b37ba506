/*
 * Plays the engine's end of a QMP connection from a single thread, which accepts a client, sends
 * the greeting and serves requests until the connection fails or ends. Each request is cut from
 * the stream, decoded, recorded and given to the handler for its command, or refused if there is
 * none. Handlers and records are shared with the test's thread under mutex_.
 */
#include "internal/qmp/scripted_server.h"

#include "internal/qmp/message_reader.h"
#include "internal/qmp/monitor.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"

namespace tormel::qmp {
namespace {

struct Request {
  std::string Execute;
  std::string ID;

  void Describe(json::Form& form) {
    form.Field("execute", Execute);
    form.Field("id", ID);
  }
};

}  // namespace

void ScriptedServer::Call::Return(std::string_view result_json) const {
  // The result is pasted in as it stands, so it must already be JSON. Doubled braces are fmt's
  // escape for single ones.
  Send(fmt::format(R"({{"return": {}, "id": "{}"}})", result_json, id_));
}

void ScriptedServer::Call::Refuse(std::string_view error_class,
                                  std::string_view description) const {
  const ErrorReply refusal{std::string(error_class), std::string(description)};
  Send(fmt::format(R"({{"error": {}, "id": "{}"}})", json::Encode(refusal), id_));
}

void ScriptedServer::Call::Send(std::string_view bytes) const {
  // A client that has gone is the test's business, not the server's.
  (void)WriteAll(test::Patiently(), socket_, bytes);
}

// Shuts down without closing, because AcceptLoop's UniqueFd still owns the descriptor and Serve
// goes on to read from it.
void ScriptedServer::Call::HangUp() const { shutdown(socket_, SHUT_RDWR); }

ScriptedServer::ScriptedServer(std::string path, std::string_view greeting)
    : path_(std::move(path)), greeting_(greeting), listener_(test::Must(ListenUnix(path_))) {
  // Scripted before the thread starts, so that the first client already finds its handshake
  // answered.
  Answer("qmp_capabilities");
  thread_ = std::jthread([this](std::stop_token stop) { AcceptLoop(Context(stop)); });
}

// The thread is stopped and joined after this body, when thread_ is destroyed. It is declared last
// and so goes first, while the members it uses still exist.
ScriptedServer::~ScriptedServer() { (void)RemoveFile(path_); }

void ScriptedServer::On(const std::string& command, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[command] = std::move(handler);
}

void ScriptedServer::Answer(const std::string& command, std::string result_json) {
  On(command, [result = std::move(result_json)](const Call& call) { call.Return(result); });
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void ScriptedServer::AcceptLoop(const Context& ctx) {
  for (;;) {
    Result<UniqueFd> socket = Accept(ctx, listener_.get());
    if (!socket.ok()) return;
    (void)Serve(ctx, socket->get());
  }
}

Status ScriptedServer::Serve(const Context& ctx, int socket) {
  TRY(WriteAll(ctx, socket, greeting_));
  for (MessageReader messages(socket);;) {
    const std::string text = TRY(messages.Next(ctx));
    const Request request = TRY(json::Decode<Request>(text));
    const Call call(socket, request.ID);
    // Recording comes before the reply, so a client that has its answer can find its request. The
    // handler is a copy that runs without the lock and may therefore call On itself.
    if (const Handler handler = Record(Trim(text), request.Execute)) {
      handler(call);
    } else {
      call.Refuse("CommandNotFound",
                  fmt::format("The command {} has not been found", request.Execute));
    }
  }
}

ScriptedServer::Handler ScriptedServer::Record(std::string_view request,
                                               const std::string& command) {
  std::lock_guard lock(mutex_);
  requests_.emplace_back(request);
  commands_.push_back(command);
  // For an unknown command this inserts and returns an empty Handler, which tests false in Serve
  // and leads to the refusal.
  return handlers_[command];
}

}  // namespace tormel::qmp
