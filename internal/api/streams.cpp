/*
 * Serves the live side of an Execution Space: its console and screen over WebSockets, typing on
 * the console in one request, and the feed of state changes. The three lasting connections open a
 * Stream in the server's hub and work under its context, so ending the session there stops their
 * loops and threads. TypeOnConsole is bounded by its own wait and uses the request's context.
 * NewStreamHub supplies the hub's hooks, which judge and refresh sessions in the credential store.
 */
#include <algorithm>
#include <thread>

#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/api/stream_hub.h"
#include "internal/http/event_stream.h"
#include "internal/http/websocket.h"
#include "internal/runtime/manager.h"
#include "internal/store/credential_store.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::api {

void AddTerminalHandlers(Server& server, HandlerMap& handlers);  // terminal.cpp

namespace {

// A console client that sends nothing for this long is disconnected, even while output flows.
constexpr Duration kConsoleIdle = 30min;
// Used when the request asks for less than one second, or does not say.
constexpr Duration kTypeWait = 3s;
constexpr Duration kTypeMaxWait = 60s;
// Ends the gathering but does not cut it: with 16000 bytes in hand, a chunk of 1000 is still added
// whole, giving 17000.
constexpr size_t kTypeEnough = 16384;
constexpr size_t kTypeScreen = 12288;
constexpr Duration kEventKeepalive = 20s;

// Empty Text without Enter types nothing and only watches the console for the wait.
struct TypeOnConsoleBody {
  std::string Text;
  bool Enter = false;
  int64_t WaitSeconds = 0;

  void Describe(json::Form& form) {
    form.Field("text", Text);
    form.Field("enter", Enter);
    form.Field("wait_seconds", WaitSeconds);
  }
};

// Appeared is what came after the typing, Screen the tail of the console's backlog. Quiet says
// that nothing came during the wait.
struct TypeOnConsoleReply {
  std::string Typed;
  std::string Appeared;
  std::string Screen;
  bool Quiet = false;

  void Describe(json::Form& form) {
    form.Field("typed", Typed);
    form.Field("appeared", Appeared);
    form.Field("screen", Screen);
    form.Field("quiet", Quiet);
  }
};

// The console's own words; the tap's errors carry no class of their own.
Result<std::shared_ptr<runtime::ConsoleTap>> TapOf(const Server& server,
                                                   const http::Request& request) {
  if (!server.manager()) return Error("no runtime manager");
  return server.manager()->ConsoleTapFor(request.context(), request.PathValue("id"));
}

// Shared by concurrent requests, so it holds only the server and a logger; whatever belongs to one
// connection lives in the method's locals.
class Streams {
 public:
  explicit Streams(Server& server) : server_(server), log_(server.log()) {}

  void AttachConsole(http::ResponseWriter& response, http::Request& request) {
    const std::string id = request.PathValue("id");
    // Looked up before the upgrade, since a plain 409 can only be sent while the connection still
    // speaks HTTP.
    Result<std::shared_ptr<runtime::ConsoleTap>> tap = TapOf(server_, request);
    if (!tap.ok()) {
      return WriteError(response, 409, "not_active",
                        "the Execution Space has no console: " + tap.error().message());
    }
    Result<std::unique_ptr<http::WebSocket>> socket = http::Upgrade(response, request);
    if (!socket.ok()) {
      return log_.Debug("console attach rejected", "execution-space", id, "error", socket.error());
    }
    log_.Info("console attached", "execution-space", id);
    // Lives until the pump returns, then leaves the hub by its destructor.
    const std::unique_ptr<StreamHub::Stream> stream =
        server_.streams().Open(IdentityOf(request), request.context());
    PumpConsole(*stream, **socket, **tap, id);
  }

  void TypeOnConsole(http::ResponseWriter& response, http::Request& request) {
    TypeOnConsoleBody body;
    if (!Decode(response, request, body)) return;
    Duration wait = kTypeWait;
    // A wait of 0 gives 3 seconds, 10 gives 10 and 100 gives 60. The inner bound of 3600 limits
    // the number before it becomes a Duration, where a huge count could overflow.
    if (body.WaitSeconds >= 1) {
      wait = std::min<Duration>(kTypeMaxWait,
                                std::chrono::seconds(std::min<int64_t>(body.WaitSeconds, 3600)));
    }
    const Context& ctx = request.context();
    Result<std::shared_ptr<runtime::ConsoleTap>> tap = TapOf(server_, request);
    if (!tap.ok()) {
      // As attach answers: a console that is not there is no internal failure.
      if (tap.Is(store::ErrNotFound)) return WriteDomainError(response, tap.error());
      return WriteError(response, 409, "not_active",
                        "the Execution Space has no console: " + tap.error().message());
    }
    // Subscribes before writing, so output that follows the typing at once is not missed.
    runtime::ConsoleTap::Attachment watching = (*tap)->Subscribe();
    TypeOnConsoleReply reply;
    reply.Typed = body.Text + (body.Enter ? "\n" : "");
    if (!reply.Typed.empty()) {
      if (const Status typed = (*tap)->Write(ctx, reply.Typed); !typed.ok()) {
        return WriteError(response, 409, "not_connected", typed.error().message());
      }
    }
    // One deadline covers the whole loop, so a console that keeps printing cannot stretch it. A
    // quiet console takes the full wait, because nothing tells that a command has finished.
    const Context until = ctx.WithTimeout(wait);
    std::string appeared;
    while (appeared.size() < kTypeEnough) {
      Result<std::string> chunk = watching.Output.Take(until);
      if (!chunk.ok()) break;
      appeared += *chunk;
    }
    // A second, momentary subscription fetches the backlog as it stands after the wait.
    std::string backlog = (*tap)->Subscribe().Backlog;
    // Keeps the newest bytes: of 20000 the first 7712 go and 12288 stay.
    if (backlog.size() > kTypeScreen) backlog.erase(0, backlog.size() - kTypeScreen);
    reply.Quiet = appeared.empty();
    // Console output is raw bytes, and a chunk or the cut above may split a character, while JSON
    // text must be valid UTF-8.
    reply.Appeared = ToValidUTF8(appeared);
    reply.Screen = ToValidUTF8(backlog);
    WriteJSON(response, 200, reply);
  }

  void AttachScreen(http::ResponseWriter& response, http::Request& request) {
    const std::string id = request.PathValue("id");
    if (!server_.manager()) return WriteDomainError(response, Error("no runtime manager"));
    Result<std::string> path = server_.manager()->ScreenFor(request.context(), id);
    if (!path.ok()) {
      return WriteError(response, 409, "not_active",
                        "the Execution Space has no screen: " + path.error().message());
    }
    // Dialled before the upgrade for the same reason as the console lookup: a failure can still be
    // answered with a status.
    Result<UniqueFd> screen = DialUnix(request.context(), *path);
    if (!screen.ok()) {
      return WriteError(response, 409, "not_active",
                        "the screen could not be reached: " + screen.error().message());
    }
    http::WebSocketOptions options;
    options.subprotocols = {"binary"};
    options.read_limit = std::nullopt;
    Result<std::unique_ptr<http::WebSocket>> socket = http::Upgrade(response, request, options);
    if (!socket.ok()) {
      return log_.Debug("screen attach rejected", "execution-space", id, "error", socket.error());
    }
    log_.Info("screen attached", "execution-space", id);
    const std::unique_ptr<StreamHub::Stream> stream =
        server_.streams().Open(IdentityOf(request), request.context());
    RelayScreen(*stream, **socket, *screen);
    log_.Info("screen detached", "execution-space", id);
  }

  void Events(http::ResponseWriter& response, http::Request& request) {
    if (!server_.manager()) return WriteDomainError(response, Error("no runtime manager"));
    Result<http::EventStream> events = http::EventStream::Start(response, request);
    if (!events.ok()) {
      return WriteError(response, 500, "internal", "streaming is not supported by this server");
    }
    const std::unique_ptr<StreamHub::Stream> stream =
        server_.streams().Open(IdentityOf(request), request.context());
    const Context& ctx = stream->context();
    runtime::Subscription<runtime::Change> changes = server_.manager()->Broker().Subscribe();
    // A failed write ends nothing by itself: a client that has gone shows in the context.
    if (const Status sent = events->Comment("tormel event stream"); !sent.ok()) {
      log_.Debug("writing to an event stream", "error", sent.error());
    }
    // A configured value of zero or less falls back to the built-in one; PumpConsole treats its
    // idle limit the same way.
    const Duration every =
        server_.config().EventKeepalive > Duration::zero() ? server_.config().EventKeepalive
                                                           : kEventKeepalive;
    auto next_tick = Context::Clock::now() + every;
    while (!ctx.Done()) {
      // A change does not move the tick: with 20 seconds between keepalives and a change at 15,
      // the next wait is 5. The remainder is negative when sending ran past the tick, hence the
      // clamp to zero.
      const auto left = next_tick - Context::Clock::now();
      Result<runtime::Change> change =
          changes.Take(ctx.WithTimeout(std::max<Duration>(Duration::zero(),
                                                          std::chrono::duration_cast<Duration>(left))));
      Status sent;
      if (change.ok()) {
        sent = events->Send("execution-space-state", json::Encode(*change));
      } else if (change.Is(ErrQueueClosed) || ctx.Done()) {
        // The timeout sits on a derived context, so ctx is done only when the stream itself has
        // ended. Any other failed wait, apart from a closed queue, means a keepalive is due.
        break;
      } else {
        // Counted from now and not from the missed tick, so a delay is not followed by a burst of
        // keepalives.
        next_tick = Context::Clock::now() + every;
        sent = events->Comment("keepalive");
      }
      if (!sent.ok()) log_.Debug("writing to an event stream", "error", sent.error());
    }
  }

 private:
  // Copies both ways: a second thread carries console output to the socket while this one carries
  // keystrokes to the console. Whichever side stops first must wake the other, which is what the
  // shared session context is for.
  void PumpConsole(StreamHub::Stream& stream, http::WebSocket& socket, runtime::ConsoleTap& tap,
                   const std::string& id) {
    // A child of the stream's context, so the hub can end both directions, yet cancelling it here
    // leaves the stream alone.
    CancelSource session(stream.context());
    const Duration idle = server_.config().ConsoleIdle > Duration::zero() ? server_.config().ConsoleIdle
                                                                         : kConsoleIdle;
    runtime::ConsoleTap::Attachment attachment = tap.Subscribe();
    std::thread sender;
    bool sent = true;
    // Sent before the sender starts, so the history comes ahead of live output and the two do not
    // mix.
    if (!attachment.Backlog.empty()) {
      sent = socket.Write(session.context(), true, attachment.Backlog).ok();
    }
    if (sent) {
      sender = std::thread([&] {
        while (true) {
          Result<std::string> chunk = attachment.Output.Take(session.context());
          if (!chunk.ok()) break;
          if (!socket.Write(session.context(), true, *chunk).ok()) break;
        }
        // Wakes the Read below, which would otherwise wait for the client until the idle limit.
        session.Cancel();
      });
      while (true) {
        // The timeout starts afresh with each message, and output does not extend it.
        Result<http::WebSocketMessage> message =
            socket.Read(session.context().WithTimeout(idle));
        if (!message.ok()) break;
        if (!tap.Write(session.context(), message->data).ok()) break;
        // Only input that reached the console counts as use, so a session left watching output can
        // still go idle.
        stream.Used();
      }
    }
    if (const Status closed = socket.Close(http::kCloseNormal); !closed.ok()) {
      log_.Debug("closing a console websocket", "execution-space", id, "error", closed.error());
    }
    log_.Info("console detached", "execution-space", id);
    // Both cancels must come before the join: the sender may be blocked waiting for output or
    // writing to the socket. It refers to locals of this method, so it has to finish before they
    // go.
    attachment.Output.Cancel();
    session.Cancel();
    if (sender.joinable()) sender.join();
  }

  // The bytes are not looked at: the browser's VNC client and the engine talk directly.
  void RelayScreen(StreamHub::Stream& stream, http::WebSocket& socket, const UniqueFd& screen) {
    // Shared by the two copies, so the end of either, or of the stream, stops both.
    CancelSource relay(stream.context());
    http::WebSocketStream bytes(socket);
    std::thread outward([&] {
      char buffer[32 * 1024];
      while (true) {
        Result<size_t> count = ReadSome(relay.context(), screen.get(), buffer);
        // A count of zero is the end of the stream, not an empty piece to skip.
        if (!count.ok() || *count == 0) break;
        if (!bytes.Write(relay.context(), std::string_view(buffer, *count)).ok()) break;
      }
      relay.Cancel();
    });
    std::thread inward([&] {
      char buffer[32 * 1024];
      while (true) {
        Result<size_t> count = bytes.Read(relay.context(), buffer);
        if (!count.ok() || *count == 0) break;
        // Writes the whole piece before reading the next, so a slow engine holds the browser back
        // instead of filling memory.
        if (!WriteAll(relay.context(), screen.get(), std::string_view(buffer, *count)).ok()) break;
      }
      relay.Cancel();
    });
    // Both copies poll a stop signal beside their descriptor, so cancelling ends them.
    outward.join();
    inward.join();
    // Both threads have ended by now, so nothing else is using the socket.
    if (const Status closed = bytes.Close(http::kCloseNormal); !closed.ok()) {
      log_.Debug("closing a screen websocket", "error", closed.error());
    }
  }

  Server& server_;
  const Logger log_;
};

}  // namespace

void AddStreamHandlers(Server& server, HandlerMap& handlers) {
  // Owned jointly by the closures below, so it lives as long as one of them does. It refers to the
  // server, which must outlive them.
  auto streams = std::make_shared<Streams>(server);
  handlers["attachConsole"] = [streams](http::ResponseWriter& w, http::Request& r) {
    streams->AttachConsole(w, r);
  };
  handlers["typeOnConsole"] = [streams](http::ResponseWriter& w, http::Request& r) {
    streams->TypeOnConsole(w, r);
  };
  handlers["attachScreen"] = [streams](http::ResponseWriter& w, http::Request& r) {
    streams->AttachScreen(w, r);
  };
  handlers["events"] = [streams](http::ResponseWriter& w, http::Request& r) {
    streams->Events(w, r);
  };
  AddTerminalHandlers(server, handlers);
}

void Server::EndStreamsOfSession(std::string_view token) { streams_->EndSession(token); }
void Server::EndStreamsOfUser(std::string_view user) { streams_->EndUser(user); }

// The hooks hold the server by reference and the database by pointer, so both must outlive the
// hub. Without a database only the clock is set: tickets still expire, but no session is ended by
// a sweep and no use is recorded.
std::shared_ptr<StreamHub> NewStreamHub(const Server& server) {
  StreamHub::Hooks hooks;
  hooks.now = [&server] { return server.Now(); };
  if (store::Database* db = server.database()) {
    hooks.session_alive = [&server, db](const Context& ctx, std::string_view token) {
      Result<store::Session> session = store::CredentialStore(*db).LookupSession(ctx, token);
      if (session.Is(store::ErrNotFound)) return false;
      // A store that cannot answer now ends nobody's work; the next sweep asks again.
      if (!session.ok()) return true;
      const SessionLimits limits = server.Limits();
      const Time now = server.Now();
      // Both limits are exclusive. With a maximum of 8 hours and an idle limit of 30 minutes, a
      // session 7 hours old and used 29 minutes ago is alive; used 30 minutes ago, or created 8
      // hours ago, it is not.
      return now < session->CreatedAt + limits.maximum && now - session->LastUsedAt < limits.idle;
    };
    hooks.touch = [&server, db](const Context& ctx, std::string_view token) {
      // A failure is only logged and the typing goes on. The hub has already noted the time, so
      // the next attempt waits for a use at least a minute later.
      if (const Status touched = store::CredentialStore(*db).TouchSession(ctx, token, server.Now());
          !touched.ok()) {
        server.log().Warn("recording session use", "error", touched.error());
      }
    };
  }
  return std::make_shared<StreamHub>(std::move(hooks));
}

}  // namespace tormel::api
