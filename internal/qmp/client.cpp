/*
 * Speaks QMP over a Unix socket, with callers writing requests and one reader thread sorting what
 * comes back. A request registers a slot in pending_, takes its turn to write and sleeps on
 * changed_ until the reader fills the slot or the connection ends. The reader passes events to a
 * queue instead. mutex_ guards pending_, writing_ and close_error_, and the first failure stored
 * in close_error_ ends everything for good. The greeting is read on the dialing thread before the
 * reader starts, because both read through messages_.
 */
#include "internal/qmp/client.h"

#include "pkg/base/defer.h"
#include "pkg/base/json.h"
#include "pkg/base/thread.h"
#include "pkg/base/unix_socket.h"

namespace tormel::qmp {
namespace {

constexpr Duration kDefaultConnectTimeout = 5s;

struct Timestamp {
  int64_t Seconds = 0;
  int64_t Microseconds = 0;

  void Describe(json::Form& form) {
    form.Field("seconds", Seconds);
    form.Field("microseconds", Microseconds);
  }
};

// Null `arguments` leave the key out altogether, as in `{"execute":"ping","id":"2"}`.
std::string EncodeRequest(std::string_view command, const json::Value* arguments,
                          const std::string& id) {
  json::Value request;
  request["execute"] = command;
  if (arguments) request["arguments"] = *arguments;
  request["id"] = id;
  return json::Dump(request) + "\n";
}

}  // namespace

// Every message after the greeting: the answer to a request, or an event.
struct Client::Reply {
  std::optional<json::Value> Return;
  std::optional<ErrorReply> Refusal;
  std::string ID;
  std::string EventName;
  std::optional<json::Value> Data;
  Timestamp At;

  static Result<Reply> Decode(std::string_view text) {
    json::Value message = TRY(json::Parse(text));
    Reply reply = TRY(json::FromValue<Reply>(message));
    // Taken by hand, because a null is a result and an absent key is none.
    if (message.contains("return")) reply.Return = std::move(message["return"]);
    return reply;
  }

  // "return" is absent from this list because Decode takes it from the message itself.
  void Describe(json::Form& form) {
    form.Field("error", Refusal);
    form.Field("id", ID);
    form.Field("event", EventName);
    form.Field("data", Data);
    form.Field("timestamp", At);
  }
};

Client::Client(UniqueFd socket) : socket_(std::move(socket)), messages_(socket_.get()) {}

Client::~Client() {
  // Closing comes first: it shuts the socket down, which ends the reader's wait, and the join
  // would otherwise hang. There is no thread to join when negotiation failed before starting one.
  Close();
  if (reader_.joinable()) reader_.join();
}

Result<std::unique_ptr<Client>> Client::Negotiate(const Context& ctx, UniqueFd socket) {
  // Owned from the start, so each early return below closes the connection and joins the reader.
  // The heap address also stays put for the thread, which keeps a raw pointer.
  std::unique_ptr<Client> client(new Client(std::move(socket)));
  TRY(client->ReadGreeting(ctx).Wrap("qmp: reading greeting"));
  if (!client->greeting_.Acceptable()) {
    return Errorf("{}: first message was not a QMP greeting", ErrProtocolViolation);
  }
  client->reader_ = TRY(StartThread<std::thread>(&Client::ReadLoop, client.get()).Wrap("qmp"));
  // An ordinary request, so the reader must be running by now to hand over its answer. It always
  // takes id 1.
  TRY(client->Execute(ctx, "qmp_capabilities", nullptr, nullptr)
          .Wrap("qmp: negotiating capabilities"));
  return client;
}

Status Client::ReadGreeting(const Context& ctx) {
  const std::string text = TRY(messages_.Next(ctx));
  greeting_ = TRY(json::Decode<qmp::Greeting>(text));
  return {};
}

void Client::Close() { FailAll(ErrMonitorClosed); }

Status Client::Execute(const Context& ctx, std::string_view command, const json::Value* arguments,
                       json::Value* result) {
  // A refusal is the engine's answer to this one command, so the connection stays usable after it.
  Reply reply = TRY(RoundTrip(ctx, command, arguments));
  if (reply.Refusal) return reply.Refusal->ToError();
  if (!result) return {};
  if (!reply.Return) return Errorf("{}: {} returned no result", ErrProtocolViolation, command);
  *result = std::move(*reply.Return);
  return {};
}

Result<Client::Reply> Client::RoundTrip(const Context& ctx, std::string_view command,
                                        const json::Value* arguments) {
  // Taken before the turn to write, so ids may reach the socket out of order, and a request that
  // is never sent still uses one up.
  const std::string id = std::to_string(++next_id_);
  const std::string request = EncodeRequest(command, arguments, id);
  ReplySlot reply;

  std::unique_lock lock(mutex_);
  if (close_error_) return ErrMonitorClosed;
  // Checked before anything is registered or written, so a context that has already ended sends
  // nothing.
  TRY(ctx.Check().Wrap("qmp: {}", command));
  TRY(ctx.Wait(changed_, lock, [&] { return !writing_; }).Wrap("qmp: {}", command));
  // The connection may have ended while this request waited for its turn.
  if (close_error_) return *close_error_;
  // Registered before the write, since the answer can arrive before this thread has the lock
  // again.
  pending_[id] = &reply;
  // Declared after `lock`, so it runs first on return, with the mutex still held. The entry may be
  // gone already, and erasing a missing id does nothing.
  Defer withdraw([&] { pending_.erase(id); });

  writing_ = true;
  // The reader needs the mutex to deliver. Holding it through a long write could leave both sides
  // stuck, each waiting for the other to read.
  lock.unlock();
  const Status written = WriteAll(ctx, socket_.get(), request).Wrap("qmp: writing {}", command);
  lock.lock();
  writing_ = false;
  // Wakes everyone, because threads waiting for a turn and threads waiting for a reply share
  // changed_.
  changed_.notify_all();
  // Part of the request may be out, so nothing can follow it on this connection.
  if (!written.ok()) FailAllLocked(written.error());

  TRY(ctx.Wait(changed_, lock, [&] { return reply || close_error_; }).Wrap("qmp: {}", command));
  // An engine may answer and leave at once; its answer counts.
  if (reply) return std::move(*reply);
  return *close_error_;
}

void Client::ReadLoop() {
  Status read;
  while (read.ok()) read = ReadMessage();
  FailAll(read.error());
}

Status Client::ReadMessage() {
  // Has no deadline: a quiet engine is normal, and the shutdown in FailAllLocked ends the wait.
  const Result<std::string> text = messages_.Next(Context());
  // An ended connection keeps its own error; any other failure becomes a protocol violation.
  if (text.Is(ErrMonitorClosed)) return text.error();
  Result<Reply> reply = text.ok() ? Reply::Decode(*text) : text.error();
  if (!reply.ok()) return Errorf("{}: {}", ErrProtocolViolation, reply.error().message());

  // Tested before the id, so a message that carries both is an event.
  if (!reply->EventName.empty()) {
    Deliver({.Name = std::move(reply->EventName),
             .Data = reply->Data ? json::Dump(*reply->Data) : "",
             .Seconds = reply->At.Seconds,
             .Microseconds = reply->At.Microseconds});
  } else if (!reply->ID.empty()) {
    HandOver(std::move(*reply));
  } else {
    return Errorf("{}: reply carried neither an event nor an id", ErrProtocolViolation);
  }
  return {};
}

void Client::Deliver(Event event) {
  std::lock_guard lock(mutex_);
  if (!close_error_ && !events_.Offer(std::move(event))) ++dropped_events_;
}

void Client::HandOver(Reply reply) {
  std::lock_guard lock(mutex_);
  // Extracting the entry lets only the first reply reach the slot; a repeat finds nothing. The
  // slot is filled under the mutex, so its owner cannot return and take it off the stack
  // meanwhile.
  auto waiting = pending_.extract(reply.ID);
  if (!waiting) return;
  *waiting.mapped() = std::move(reply);
  changed_.notify_all();
}

void Client::FailAll(const Error& cause) {
  std::lock_guard lock(mutex_);
  FailAllLocked(cause);
}

void Client::FailAllLocked(const Error& cause) {
  // Later causes are ignored, such as the read error that follows a Close().
  if (close_error_) return;
  close_error_ = cause;
  pending_.clear();
  events_.Close();
  changed_.notify_all();
  // Wakes the reader and a blocked writer.
  shutdown(socket_.get(), SHUT_RDWR);
}

Result<std::unique_ptr<Monitor>> UnixDialer::Dial(const Context& ctx,
                                                  const std::string& socket_path) const {
  // One deadline spans connecting and negotiating, so a slow connect leaves less time for the
  // greeting.
  const Context limited =
      ctx.WithTimeout(connect_timeout_ == Duration() ? kDefaultConnectTimeout : connect_timeout_);
  UniqueFd socket = TRY(DialUnix(limited, socket_path).Wrap("qmp: dial {}", socket_path));
  return TRY(Client::Negotiate(limited, std::move(socket)));
}

}  // namespace tormel::qmp
