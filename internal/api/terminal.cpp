// The host terminal: a login shell that tormel-consoled opens for a signed-in administrator,
// held under a short-lived ticket until a WebSocket collects it.

#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/api/stream_hub.h"
#include "internal/hostconsole/client.h"
#include "internal/http/websocket.h"
#include "internal/store/audit_event.h"
#include "internal/store/base64.h"
#include "pkg/base/random.h"

namespace tormel::api {

void AddTerminalHandlers(Server& server, HandlerMap& handlers);

namespace {

constexpr Duration kTicketLife = 30s;
constexpr size_t kTicketBytes = 24;
constexpr size_t kTerminalMessageLimit = 1 << 20;
constexpr char kAction[] = "node-console";

struct OpenBody {
  uint16_t Columns = 0;
  uint16_t Rows = 0;

  void Describe(json::Form& form) {
    form.OmitEmpty("columns", Columns);
    form.OmitEmpty("rows", Rows);
  }
};

struct OpenReply {
  std::string Ticket;
  std::string User;
  Time Expires;

  void Describe(json::Form& form) {
    form.Field("ticket", Ticket);
    form.Field("user", User);
    form.Field("expires", Expires);
  }
};

// 24 random bytes in the URL-safe alphabet, without padding: 32 characters.
std::string NewTicket() {
  uint8_t bytes[kTicketBytes];
  FillRandom(bytes);
  std::string text = store::EncodeBase64(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

class Terminals {
 public:
  explicit Terminals(Server& server) : server_(server), log_(server.log()) {}

  void Open(http::ResponseWriter& response, http::Request& request) {
    const std::string actor = ActorOf(request);
    const Identity identity = IdentityOf(request);
    const std::string node_id = request.PathValue("id");
    if (identity.Method != "session" || identity.User.empty()) {
      return WriteError(response, 403, "refused",
                        "a terminal is opened by a person signed in with a host account, not by "
                        "a token");
    }
    const std::shared_ptr<const hostconsole::Opener>& opener = server_.config().ConsoleOpener;
    if (!opener) {
      return WriteError(response, 503, "unavailable",
                        "this installation cannot open a terminal on the machine it runs on");
    }
    OpenBody body;
    if (DeclaresBody(request) && !Decode(response, request, body)) return;

    const Context& ctx = request.context();
    Result<hostconsole::Opened> opened = opener->Open(ctx, identity.User, body.Columns, body.Rows);
    if (!opened.ok()) {
      Audit(ctx, actor, node_id, store::kOutcomeFailure, opened.error().message());
      if (opened.Is(hostconsole::ErrTerminalUnavailable)) {
        return WriteError(response, 503, "unavailable",
                          "the terminal service on this host could not be asked: " +
                              opened.error().message());
      }
      return WriteError(response, 500, "failed", opened.error().message());
    }
    if (!opened->terminal.valid()) {
      Audit(ctx, actor, node_id, store::kOutcomeRefused, opened->reason);
      return WriteError(response, 403, "refused", opened->reason);
    }

    const std::string ticket = NewTicket();
    const Time now = server_.Now();
    StreamHub& hub = server_.streams();
    hub.SweepTickets(now);
    hub.Put(ticket, ConsoleTicket{actor, identity.User, identity.cookie, node_id,
                                  HostOnly(request.peer()), std::move(opened->terminal),
                                  now + kTicketLife});
    Audit(ctx, actor, node_id, store::kOutcomeSuccess,
          "a terminal was opened on this host as " + identity.User);
    WriteJSON(response, 201, OpenReply{ticket, identity.User, now + kTicketLife});
  }

  void Attach(http::ResponseWriter& response, http::Request& request) {
    const std::string actor = ActorOf(request);
    const std::string node_id = request.PathValue("id");
    std::optional<ConsoleTicket> ticket = server_.streams().Take(request.QueryValue("ticket"));
    if (!ticket) {
      return WriteError(response, 404, "no_ticket",
                        "that terminal is not waiting to be collected; ask for another");
    }
    // The ticket is spent whatever follows; each way out closes its terminal once.
    if (ticket->user != actor || ticket->node_id != node_id) {
      ticket->pty.Reset();
      Audit(request.context(), actor, node_id, store::kOutcomeRefused,
            "a terminal ticket was presented by somebody it was not issued to");
      return WriteError(response, 403, "forbidden", "that terminal is not yours");
    }
    if (server_.Now() > ticket->expires) {
      ticket->pty.Reset();
      return WriteError(response, 410, "expired", "that terminal was not collected in time");
    }
    http::WebSocketOptions options;
    options.read_limit = kTerminalMessageLimit;
    Result<std::unique_ptr<http::WebSocket>> socket = http::Upgrade(response, request, options);
    if (!socket.ok()) {
      ticket->pty.Reset();
      return log_.Debug("node console attach rejected", "node", node_id, "error", socket.error());
    }
    log_.Warn("node console attached", "node", node_id, "user", actor, "from", ticket->rhost);
    const std::unique_ptr<StreamHub::Stream> stream =
        server_.streams().Open(IdentityOf(request), request.context());
    Pump(*stream, **socket, std::move(ticket->pty));
    log_.Info("node console detached", "node", node_id, "user", actor);
  }

 private:
  void Audit(const Context& ctx, std::string_view actor, std::string_view node_id,
             std::string_view outcome, std::string_view detail) const {
    server_.auditor().AuditKind(ctx, actor, kAction, "session", node_id, outcome, detail);
  }

  // A read blocked on the master would hold the terminal open after a close, so the reader polls
  // the master beside the stop signal, and the master closes only once the reader has ended.
  void Pump(StreamHub::Stream& stream, http::WebSocket& socket, UniqueFd pty) {
    CancelSource session(stream.context());
    const int flags = fcntl(pty.get(), F_GETFL);
    if (flags < 0 || fcntl(pty.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      log_.Warn("making the terminal non-blocking", "error", Error::FromErrno());
      session.Cancel();
    }
    std::thread reader([&] {
      char buffer[4096];
      while (true) {
        Result<size_t> count = ReadSome(session.context(), pty.get(), buffer);
        if (!count.ok() || *count == 0) break;
        if (!socket.Write(session.context(), true, std::string_view(buffer, *count)).ok()) break;
      }
      session.Cancel();
    });
    while (true) {
      Result<http::WebSocketMessage> message = socket.Read(session.context());
      if (!message.ok()) break;
      if (!WriteAll(session.context(), pty.get(), message->data).ok()) break;
      stream.Used();
    }
    session.Cancel();
    reader.join();
    pty.Reset();
    if (const Status closed = socket.Close(http::kCloseNormal); !closed.ok()) {
      log_.Debug("closing a terminal websocket", "error", closed.error());
    }
  }

  Server& server_;
  const Logger log_;
};

}  // namespace

void AddTerminalHandlers(Server& server, HandlerMap& handlers) {
  auto terminals = std::make_shared<Terminals>(server);
  handlers["openNodeConsole"] = [terminals](http::ResponseWriter& w, http::Request& r) {
    terminals->Open(w, r);
  };
  handlers["attachNodeConsole"] = [terminals](http::ResponseWriter& w, http::Request& r) {
    terminals->Attach(w, r);
  };
}

}  // namespace tormel::api
