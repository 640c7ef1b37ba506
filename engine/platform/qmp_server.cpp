/*
 * Speaks the JSON control protocol with each connected client. Incoming bytes gather in a
 * session's buffer until the scanner finds a whole value, which is then parsed, checked and
 * answered before the next one. The session handles the capabilities handshake itself and passes
 * other commands to the table that the sessions share through the server. Events take the opposite
 * way, from the server to the sessions that have negotiated. A session stays in the server's list
 * until its connection's second callback removes it.
 */
#include "engine/platform/qmp_server.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "engine/platform/connection.h"
#include "engine/platform/timer.h"
#include "engine/platform/trace.h"
#include "pkg/base/json_stream.h"

namespace tormel::engine {
namespace {

// Compared with the whole unanswered buffer, so requests that arrive together count together.
constexpr size_t kLongestRequest = 1 << 20;
// Checked before parsing, so that more deeply nested text never reaches the parser.
constexpr size_t kDeepestRequest = 64;

constexpr std::string_view kGenericError = "GenericError";
constexpr std::string_view kCommandNotFound = "CommandNotFound";

QmpValue failure(std::string_view error_class, std::string_view description) {
  return {{"error", {{"class", error_class}, {"desc", description}}}};
}

// Names from the command line need not be UTF-8.
std::string to_text(const QmpValue& value) {
  // An indent of -1 keeps the message on one line. The replace handler substitutes U+FFFD for
  // invalid bytes, where the default handler would throw.
  return value.dump(-1, ' ', false, QmpValue::error_handler_t::replace);
}

// The version is that of the protocol spoken, under the key at which clients look for it.
QmpValue greeting() {
  const QmpValue version = {{"qemu", {{"major", 11}, {"minor", 1}, {"micro", 0}}},
                            {"package", "tormel 0.1"}};
  return {{"QMP", {{"version", version}, {"capabilities", QmpValue::array()}}}};
}

// Parses a request. A key that an object has twice is recorded, because the parser keeps only its
// last value, and a request such as {"execute":"query-status","execute":"quit"} must not run.
QmpValue parse_request(const std::string& text, std::optional<std::string>& duplicate_key) {
  // One set for each object still open, innermost last, so that {"id":{"id":1}} does not count as
  // a duplicate.
  std::vector<std::set<std::string, std::less<>>> keys;
  const QmpValue::parser_callback_t note_keys = [&](int, QmpValue::parse_event_t event,
                                                    QmpValue& parsed) {
    using Event = QmpValue::parse_event_t;
    if (event == Event::object_start) {
      keys.emplace_back();
    } else if (event == Event::object_end && !keys.empty()) {
      keys.pop_back();
    } else if (event == Event::key && !keys.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(key).second && !duplicate_key) duplicate_key = key;
    }
    // True keeps the value; the callback only observes.
    return true;
  };
  // With exceptions off, a syntax error gives a discarded value, which check_request looks for.
  return QmpValue::parse(text, note_keys, false);
}

bool check_request(const QmpValue& request, const std::optional<std::string>& duplicate_key,
                   EngineError& error) {
  // Comes before the duplicate check, because a duplicate may have been noted before the parser
  // gave up on the text.
  if (request.is_discarded()) return error.set("the request is not valid JSON");
  if (duplicate_key) return error.set("the request has the key '{}' twice", *duplicate_key);
  if (!request.is_object()) return error.set("the request must be a JSON object");
  for (const auto& [key, value] : request.items()) {
    if (key != "execute" && key != "arguments" && key != "id") {
      return error.set("request member '{}' is unexpected", key);
    }
  }
  if (!request.contains("execute") || !request["execute"].is_string()) {
    return error.set("request member 'execute' must be a string");
  }
  if (request.contains("arguments") && !request["arguments"].is_object()) {
    return error.set("request member 'arguments' must be an object");
  }
  return true;
}

// Refuses unknown or non-string arguments first and missing ones second, so a command's `run` can
// read each of its parameters as a string without checking again.
bool check_arguments(const QmpCommand& command, const QmpValue& arguments, EngineError& error) {
  for (const auto& [key, value] : arguments.items()) {
    if (std::ranges::count(command.parameters, key) == 0) {
      return error.set("parameter '{}' is unexpected", key);
    }
    if (!value.is_string()) return error.set("parameter '{}' must be a string", key);
  }
  for (const std::string& name : command.parameters) {
    if (!arguments.contains(name)) return error.set("parameter '{}' is missing", name);
  }
  return true;
}

// Makes "qmp_enter_query_status" from "enter" and "query-status".
std::string trace_event(std::string_view step, std::string command) {
  std::ranges::replace(command, '-', '_');
  return fmt::format("qmp_{}_{}", step, command);
}

}  // namespace

// One client's connection, its unanswered input and its progress through the handshake. The
// callbacks capture `this`, so a session must stay at one address for as long as it lives.
class QmpServer::Session {
 public:
  Session(QmpServer& server, UniqueFd socket)
      : server_(server),
        connection_(
            std::move(socket), [this](std::string_view bytes) { receive(bytes); },
            [this] {
              server_.sessions_.remove_if([this](auto& other) { return &other == this; });
            }) {
    // Sent from the body because send reads warned_, which is initialized after connection_.
    send(greeting());
  }

  void send_event(const QmpValue& event) {
    // Events before the handshake are dropped, not kept for later.
    if (negotiated_) send(event);
  }

 private:
  void send(const QmpValue& message) {
    // Only an overflowed backlog is reported, and only once. Setting warned_ also stops receive
    // from answering requests that are already buffered.
    if (connection_.write(to_text(message) + "\r\n") || !connection_.overflowed() || warned_) {
      return;
    }
    warned_ = true;
    warn_report(fmt::format("a monitor client has left {} bytes of replies unread; hanging up",
                            Connection::kLargestBacklog));
  }

  void receive(std::string_view bytes) {
    // Input over a limit is never erased, so this stays true and the error below is sent only
    // once.
    if (too_large()) return;
    input_ += bytes;
    // One read may bring several requests or part of one; an unfinished value stays in the buffer
    // until more bytes arrive.
    while (const std::optional<size_t> length = scanner_.Scan(input_)) {
      // One that has been hung up on is answered no more.
      if (too_large() || warned_) break;
      answer(input_.substr(0, *length));
      input_.erase(0, *length);
    }
    if (!too_large()) return;
    send(failure(kGenericError, "the request is too large"));
    connection_.hang_up();
  }

  bool too_large() const {
    return input_.size() > kLongestRequest || scanner_.max_depth() > kDeepestRequest;
  }

  void answer(const std::string& text) {
    std::optional<std::string> duplicate_key;
    const QmpValue request = parse_request(text, duplicate_key);
    QmpValue reply = dispatch(request, duplicate_key);
    // Echoed on failures too, so that the client can match the reply. For a request that is not an
    // object, contains returns false.
    if (request.contains("id")) reply["id"] = request["id"];
    send(reply);
  }

  QmpValue dispatch(const QmpValue& request, const std::optional<std::string>& duplicate_key) {
    if (EngineError error; !check_request(request, duplicate_key, error))
      return failure(kGenericError, error.message());
    const std::string name = request["execute"];
    if (name == "qmp_capabilities") {
      if (negotiated_) return failure(kCommandNotFound, "capabilities are already negotiated");
      negotiated_ = true;
      return {{"return", QmpValue::object()}};
    }
    if (!negotiated_) return failure(kCommandNotFound, "expecting 'qmp_capabilities' first");
    // Absent arguments become an empty object, so a command with parameters then reports the first
    // of them as missing.
    return server_.execute(name, request.value("arguments", QmpValue::object()));
  }

  QmpServer& server_;
  Connection connection_;
  std::string input_;
  json::ValueScanner scanner_;
  bool negotiated_ = false;
  bool warned_ = false;
};

// Builds each session in place in the list, whose nodes do not move when others come or go.
QmpServer::QmpServer()
    : listener_([this](UniqueFd socket) { sessions_.emplace_back(*this, std::move(socket)); }) {}

// Defined here because destroying the list needs the complete Session type.
QmpServer::~QmpServer() = default;

void QmpServer::add_command(const std::string& name, QmpCommand command) {
  commands_[name] = std::move(command);
}

void QmpServer::add_unsupported_command(const std::string& name) { add_command(name, {}); }

void QmpServer::emit_event(std::string_view name) { emit_event(name, QmpValue::object()); }

void QmpServer::emit_event(std::string_view name, const QmpValue& data) {
  const int64_t now = host_time_ns();
  // The remainder is taken before the division: 1'500'000'000 ns gives 1 second and 500'000
  // microseconds.
  const QmpValue timestamp = {{"seconds", now / kNanosecondsPerSecond},
                              {"microseconds", now % kNanosecondsPerSecond / 1000}};
  const QmpValue event = {{"event", name}, {"data", data}, {"timestamp", timestamp}};
  for (Session& session : sessions_) session.send_event(event);
}

QmpValue QmpServer::execute(const std::string& name, const QmpValue& arguments) const {
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    return failure(kCommandNotFound, fmt::format("the command {} has not been found", name));
  }
  const QmpCommand& command = found->second;
  if (!command.run) {
    return failure(kGenericError, fmt::format("{} is not supported by this engine", name));
  }
  EngineError error;
  if (!check_arguments(command, arguments, error)) return failure(kGenericError, error.message());

  trace(trace_event("enter", name), to_text(arguments));
  QmpValue result = QmpValue::object();
  const bool succeeded = command.run(arguments, result, error);
  // The last digit tells success (1) from failure (0) in the trace.
  trace(trace_event("exit", name), succeeded ? to_text(result) + " 1" : error.message() + " 0");
  if (!succeeded) return failure(kGenericError, error.message());
  return {{"return", std::move(result)}};
}

}  // namespace tormel::engine
