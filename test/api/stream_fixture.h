#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/hostconsole/client.h"
#include "pkg/base/json.h"
#include "test/api/api_node.h"
#include "test/support/programs.h"

namespace tormel::api {

// What a WebSocket client saw, one JSON object per event: {"event":"open","subprotocol":...},
// {"event":"message","hex":...}, {"event":"refused","status":...}, {"event":"closed","code":...}.
struct ClientLog {
  std::vector<json::Value> events;

  // The payloads of the messages, in order, each as received.
  std::vector<std::string> Messages() const;
  std::string Received() const;
  // -1 when the client saw no close.
  int CloseCode() const;
  // 0 when the handshake was not refused.
  int RefusedStatus() const;
  std::string Subprotocol() const;
};

// A python3-websockets client that follows a plan of steps, each a JSON array:
//   ["send", text]            one binary message of those bytes (Latin-1 code points are bytes)
//   ["send_text", text]       one text message
//   ["send_size", n]          one binary message of n bytes "x"
//   ["until", text]           receives until everything received holds the bytes of `text`
//   ["sleep", seconds]
//   ["close"]                 closes from the client side
//   ["drain"]                 receives until the server closes
// Headers and subprotocols are given beside the steps.
class WebSocketClient {
 public:
  WebSocketClient(const APINode& node, const std::string& url, const json::Value& plan);

  // Waits for the client to end and reads what it saw.
  ClientLog Finish();
  std::string output() const { return process_->output(); }

 private:
  std::unique_ptr<test::Background> process_;
};

// Opens "terminals" that are one end of a socket pair; the test holds the other ends, as the
// shell would. Refuses with `refusal` when that is set.
class StubOpener : public hostconsole::Opener {
 public:
  Result<hostconsole::Opened> Open(const Context& ctx, std::string_view user, uint16_t columns,
                                   uint16_t rows) const override;

  struct Call {
    std::string user;
    uint16_t columns;
    uint16_t rows;
  };
  std::vector<Call> calls() const;
  // The shell's end of the n-th terminal opened.
  int shell(size_t n) const;
  // Whether the daemon's end of the n-th terminal has been closed (the shell sees the end).
  bool Closed(size_t n) const;

  std::string refusal;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  mutable std::vector<UniqueFd> shells_;
};

// The prompt of the greeter carries é, which the console gives as the Latin-1 byte: not UTF-8.
inline constexpr char kPrompt[] = "NAME\xe9? ";

// Defines, activates and loads the System/370 Execution Space "es" with the program `source`.
void StartGuest(APINode& node, const std::string& source);
// A guest that asks for a name of three letters, greets it and asks again, for ever; returns once
// the first question is on the console.
void StartGreeter(APINode& node);
std::string ConsoleLog(APINode& node);

// "ws://..." for a path on the node's loopback server.
std::string WebSocketURL(APINode& node, std::string_view path);

// The plan's array from its steps.
json::Value Plan(std::initializer_list<json::Value> steps, json::Value headers = json::Value::object(),
                 std::vector<std::string> subprotocols = {});

// The bytes of `text` as the client's plans spell them: each byte one Latin-1 code point.
std::string AsLatin1(std::string_view bytes);

}  // namespace tormel::api
