/*
 * Runs WebSocket clients and console guests for stream tests and turns what they did into values a
 * test can check. Plan builds a JSON plan, WebSocketClient hands it to a Python script in a
 * separate process, and the script prints one JSON event a line. Finish waits for that process,
 * then parses its lines into a ClientLog, whose methods search the events. StubOpener plays the
 * terminal service with socket pairs, keeping the shell's ends for the test. StartGuest and
 * StartGreeter bring up a guest whose console the clients can attach to.
 */
#include "test/api/stream_fixture.h"

#include <poll.h>
#include <sys/socket.h>

#include "internal/runtime/manager.h"
#include "pkg/base/file.h"
#include "pkg/domain/fixtures.h"
#include "test/engine/guest_programs.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

// A close by either side raises ConnectionClosed at whatever step is running; it is swallowed so
// that the "closed" event is still printed. A refused handshake prints its status and returns
// normally, so the process still exits with success. Each event is flushed, which lets a test read
// the output while the client runs. The 60 seconds of "until" bound one message, not the whole
// step.
constexpr char kClient[] = R"(
import asyncio, json, sys
import websockets

def say(**event):
    print(json.dumps(event), flush=True)

async def main(url, plan):
    try:
        ws = await websockets.connect(url, extra_headers=plan["headers"],
                                      subprotocols=plan["subprotocols"] or None,
                                      max_size=None, open_timeout=30, close_timeout=10,
                                      ping_interval=None)
    except websockets.InvalidStatusCode as refused:
        say(event="refused", status=refused.status_code)
        return
    say(event="open", subprotocol=ws.subprotocol or "")
    seen = b""
    # A wanted text that never comes fails the client; a drain waits for the server's close
    # however long the test takes to bring it, since the test bounds the wait itself.
    async def receive(limit=None):
        nonlocal seen
        message = await asyncio.wait_for(ws.recv(), limit)
        if isinstance(message, str):
            message = message.encode()
        seen += message
        say(event="message", hex=message.hex())
    try:
        for step in plan["steps"]:
            kind = step[0]
            if kind == "send":
                await ws.send(step[1].encode("latin-1"))
            elif kind == "send_text":
                await ws.send(step[1])
            elif kind == "send_size":
                await ws.send(b"x" * step[1])
            elif kind == "until":
                while step[1].encode("latin-1") not in seen:
                    await receive(60)
            elif kind == "sleep":
                await asyncio.sleep(step[1])
            elif kind == "close":
                await ws.close()
            elif kind == "drain":
                while True:
                    await receive()
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    say(event="closed", code=ws.close_code)

plan = json.loads(sys.argv[2])
asyncio.run(main(sys.argv[1], plan))
)";

// Takes two digits at a time, so "e93f" gives 0xe9 and 0x3f. A lone last digit is ignored, and
// std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

// Messages travel as hex because console output need not be UTF-8, which JSON text has to be.
std::vector<std::string> ClientLog::Messages() const {
  std::vector<std::string> messages;
  for (const json::Value& event : events) {
    if (event["event"] != "message") continue;
    const std::vector<uint8_t> bytes = FromHex(event["hex"].get<std::string>());
    messages.emplace_back(bytes.begin(), bytes.end());
  }
  return messages;
}

std::string ClientLog::Received() const {
  std::string all;
  for (const std::string& message : Messages()) all += message;
  return all;
}

// A "closed" event without a code gives 0, which differs from the -1 of a client that never
// reported a close.
int ClientLog::CloseCode() const {
  for (const json::Value& event : events) {
    if (event["event"] == "closed") return event["code"].is_null() ? 0 : event["code"].get<int>();
  }
  return -1;
}

int ClientLog::RefusedStatus() const {
  for (const json::Value& event : events) {
    if (event["event"] == "refused") return event["status"].get<int>();
  }
  return 0;
}

// Empty both when the connection never opened and when it opened without a subprotocol, since the
// script prints "" for none.
std::string ClientLog::Subprotocol() const {
  for (const json::Value& event : events) {
    if (event["event"] == "open") return event["subprotocol"].get<std::string>();
  }
  return {};
}

WebSocketClient::WebSocketClient(const APINode& node, const std::string& url,
                                 const json::Value& plan) {
  // Written once: rewriting it would truncate the script under a client that is still starting.
  std::string script = node.dir.Path("ws_client.py");
  if (!FileExists(script)) script = node.dir.Write("ws_client.py", kClient);
  process_ = std::make_unique<test::Background>(
      test::ToolCommand({"python3", script, url, json::Dump(plan)}));
}

// The output is read after the wait, so it holds the last events. Failures here are recorded
// without stopping the test: a client that does not end yields an empty log, for which CloseCode
// gives -1.
ClientLog WebSocketClient::Finish() {
  const Result<ExitStatus> status = process_->process().Wait(test::Patiently());
  const std::string text = process_->output();
  if (!status.ok()) {
    ADD_FAILURE() << "the client did not end: " << status.error() << "\n" << text;
    return {};
  }
  EXPECT_TRUE(status->success()) << text;
  ClientLog log;
  for (std::string_view line : Split(text, '\n')) {
    if (line.empty()) continue;
    Result<json::Value> event = json::Parse(line);
    if (event.ok()) {
      log.events.push_back(std::move(*event));
    } else {
      ADD_FAILURE() << "the client wrote: " << line;
    }
  }
  return log;
}

json::Value Plan(std::initializer_list<json::Value> steps, json::Value headers,
                 std::vector<std::string> subprotocols) {
  json::Value plan = json::Value::object();
  // Set before the loop so that a plan without steps still carries an empty array, which the
  // script can iterate.
  plan["steps"] = json::Value::array();
  for (const json::Value& step : steps) plan["steps"].push_back(step);
  plan["headers"] = std::move(headers);
  plan["subprotocols"] = subprotocols;
  return plan;
}

// The call is recorded before the refusal is looked at, so calls() counts refused requests while
// shell(n) counts just the terminals opened. After a refusal the two indexes no longer match.
Result<hostconsole::Opened> StubOpener::Open(const Context&, std::string_view user,
                                             uint16_t columns, uint16_t rows) const {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::string(user), columns, rows});
  if (!refusal.empty()) return hostconsole::Opened{UniqueFd(), refusal};
  int ends[2];
  // Close-on-exec keeps both ends out of the curl and Python children; an inherited copy would
  // hold the terminal open and Closed would never turn true.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return SystemError("socketpair");
  shells_.emplace_back(ends[1]);
  return hostconsole::Opened{UniqueFd(ends[0]), ""};
}

std::vector<StubOpener::Call> StubOpener::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The stub keeps ownership of the descriptor. Asking for a terminal that was not opened throws
// std::out_of_range.
int StubOpener::shell(size_t n) const {
  std::lock_guard lock(mutex_);
  return shells_.at(n).get();
}

// Polls with a zero timeout, so it answers at once, and it reads nothing: bytes still waiting for
// the shell stay there.
bool StubOpener::Closed(size_t n) const {
  pollfd ready{shell(n), POLLRDHUP, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & (POLLRDHUP | POLLHUP));
}

void StartGuest(APINode& node, const std::string& source) {
  domain::ExecutionSpace space = test::ValidS370Space();
  space.ID = "es";
  node.dir.Write("pool/mvsres.ckd", test::IplVolume(source));
  node.Put(space);
  node.Activate("es");
  test::Must(node.manager->SystemLoad(node.ctx, runtime::TestNode::kActor, "es"));
}

void StartGreeter(APINode& node) {
  // The prompt is 4 letters and 3 bytes, the 7 its ccw writes. The last ccw writes 9 bytes from
  // hello: the 6 of "HELLO " and the 3 of name, so name must stay directly behind hello.
  StartGuest(node, fmt::format(R"(
      loop:   io CONSOLE,ask
              b loop
      ask:    ccw 0x01,prompt,CC,7;  ccw 0x0a,name,CC+SLI,3;  ccw 0x09,hello,0,9
      prompt: {};  .byte 0x51,0x6f,0x40
      hello:  {}
      name:   .fill 3)",
                               test::Text("NAME"), test::Text("HELLO ")));
  // The tap, not only the engine's log, has to have seen it, or it would still be news.
  if (!test::Eventually([&] {
        Result<std::shared_ptr<runtime::ConsoleTap>> tap =
            node.manager->ConsoleTapFor(node.ctx, "es");
        // Each attempt takes a new subscription and looks at its backlog, which is what a client
        // attaching now would get first.
        return tap.ok() && (*tap)->Subscribe().Backlog.ends_with(kPrompt);
      })) {
    throw std::runtime_error("the greeter did not ask: " + ConsoleLog(node));
  }
}

// A log that cannot be read counts as empty, so callers can poll it before the guest has written.
std::string ConsoleLog(APINode& node) {
  return ReadFile(node.manager->layout().ConsoleLogPath("es")).value_or("");
}

std::string WebSocketURL(APINode& node, std::string_view path) {
  // Drops the four letters "http" and keeps everything from the colon on.
  return "ws" + node.Serve().substr(4) + std::string(path);
}

std::string AsLatin1(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // Where char is signed, 0xe9 would be negative and pass for ASCII without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // 0xe9 becomes 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29), the UTF-8 form of U+00E9; the
      // script's Latin-1 encoding turns it back into the single byte 0xe9.
      text += static_cast<char>(0xc0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return text;
}

}  // namespace tormel::api
