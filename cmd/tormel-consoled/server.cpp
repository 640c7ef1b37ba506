/*
 * Answers one terminal request per connection and then waits for the shell that it started. serve
 * calls Answer, which admits the peer, reads the request and takes a slot; open then checks the
 * policy and the account, starts the shell and sends the master of its terminal with the reply.
 * The shell travels back up to serve as an optional Process, empty when none was started. The slot
 * lives only as long as Answer runs, not as long as the session.
 */
#include "cmd/tormel-consoled/server.h"

#include <csignal>

#include "pkg/rootsock/exchange.h"
#include "pkg/rootsock/user_name.h"

namespace tormel::consoled {
namespace {

using hostconsole::Request;
using hostconsole::Response;
using rootsock::Reply;

Result<Request> ReadRequest(const Context& ctx, int connection) {
  const std::string line =
      TRY(rootsock::ReadRequestLine(ctx, connection, rootsock::kMaxRequestSize));
  return rootsock::DecodeRequest<Request>(line);
}

}  // namespace

void Server::serve(UniqueFd connection) {
  std::optional<Process> shell = Answer(connection.get());
  // Closed before the wait, which can last as long as the session; otherwise the peer's connection
  // would stay open until the shell exits.
  connection.Reset();
  if (shell) (void)shell->Wait();
}

std::optional<Process> Server::Answer(int connection) {
  const std::optional<rootsock::Peer> peer = admission_.Admit(log_, connection);
  if (!peer) return std::nullopt;

  // One deadline covers the request, the wait for a slot and the reply.
  const Context ctx = Context().WithTimeout(rootsock::kExchangeTimeout);
  const Result<Request> request = ReadRequest(ctx, connection);
  // A read that fails or times out is treated like a line that does not decode. The peer gets the
  // general reason, and the exact error goes to the log.
  if (!request.ok()) {
    log_.Warn(rootsock::kMalformedRequest, "peer_uid", peer->uid, "error", request.error());
    Reply(ctx, connection, Response{.Reason = rootsock::kMalformedRequest});
    return std::nullopt;
  }
  const auto slot = slots_.Take(ctx);
  // The wait has used up the deadline that a reply would need too, so the connection closes
  // without one.
  if (!slot.ok()) {
    LogRefusal(request->User, "no slot came free in time");
    return std::nullopt;
  }
  return open(ctx, connection, *request);
}

std::optional<Process> Server::open(const Context& ctx, int connection,
                                    const Request& request) const {
  // This reply leaves Allowed unset, while the ones further down set it to true even when the
  // account is refused. That lets the peer tell a host that opens no terminals from a request that
  // failed.
  if (!policy_.allow) {
    LogRefusal(request.User, "not started with -allow");
    Reply(ctx, connection,
          Response{.Reason = "this TORMEL does not open a terminal on the machine it runs on"});
    return std::nullopt;
  }
  const Result<Login> login = CheckAccount(request.User);
  // A shell is started only for a login that passed the checks. Otherwise the login's error takes
  // the session's place, and both kinds of failure leave through the one reply below.
  Result<Session> session = login.ok() ? StartSession(*login, request) : login.error();
  if (!session.ok()) {
    Reply(ctx, connection, Response{.Reason = session.error().message(), .Allowed = true});
    return std::nullopt;
  }

  const Response opened{.OK = true, .Shell = login->shell, .Allowed = true};
  const Status sent = rootsock::SendWithDescriptor(ctx, connection, rootsock::EncodeLine(opened),
                                                   session->master.get());
  // A shell whose terminal never reached the peer is of use to nobody, so it is killed. It is
  // still returned below, because serve has to reap it.
  if (!sent.ok()) {
    log_.Error("could not hand over the terminal", "user", request.User, "error", sent.error());
    (void)session->shell.Signal(SIGKILL);
  }
  // Our copy of the master closes here, so the session ends when the daemon closes its own.
  return std::move(session->shell);
}

Result<Login> Server::CheckAccount(const std::string& user) const {
  // Comes first, so that a malformed name never reaches the account lookup.
  TRY(rootsock::CheckUserName(user, rootsock::LeadingHyphen::kAllow));
  Result<Login> login = LoginShellOf(user, policy_.PasswdFile);
  if (!login.ok()) {
    LogRefusal(user, login.error().message());
  } else if (!authorised(user)) {
    LogRefusal(user, "not in the group that may operate TORMEL");
    return Error("that account may not operate TORMEL on this host");
  }
  return login;
}

Result<Session> Server::StartSession(const Login& login, const Request& request) const {
  Result<Session> session = StartShell(login, request.Columns, request.Rows);
  if (!session.ok()) {
    // The cause is logged here, and the peer is told only that the terminal could not be opened.
    log_.Error("terminal failed", "user", request.User, "error", session.error());
    return Error("a terminal could not be opened");
  }
  log_.Warn("terminal opened", "user", request.User, "uid", login.account.uid, "shell", login.shell,
            "pid", session->shell.pid());
  return session;
}

bool Server::authorised(const std::string& name) const {
  // Root passes without being a member; another account needs the admin group among its system
  // groups.
  return name == rootsock::kRootAccount ||
         rootsock::IsMember(rootsock::SystemGroupsOf(name), policy_.AdminGroup);
}

void Server::LogRefusal(const std::string& user, std::string_view detail) const {
  log_.Warn("terminal refused", "user", user, "detail", detail);
}

}  // namespace tormel::consoled
