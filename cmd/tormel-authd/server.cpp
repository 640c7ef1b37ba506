#include "cmd/tormel-authd/server.h"

#include <thread>

#include "internal/auth/request_reader.h"
#include "pkg/rootsock/exchange.h"

namespace tormel::authd {
namespace {

using auth::Request;
using auth::Response;

Context OneTransfer() { return Context().WithTimeout(rootsock::kExchangeTimeout); }

void Reply(int connection, const Response& response) {
  rootsock::Reply(OneTransfer(), connection, response);
}

Response PolicyResponse(const Policy& policy) {
  return {.OK = true,
          .AllowShell = policy.AllowShell,
          .AllowPrivilegedReset = policy.AllowPrivilegedReset,
          .AllowPower = policy.AllowPower,
          .AdminGroup = policy.AdminGroup};
}

}  // namespace

void Server::serve(int connection) {
  const std::optional<rootsock::Peer> peer = admission_.Admit(log_, connection);
  if (!peer) return;

  const Result<Request> request = auth::ReadRequest(OneTransfer(), connection);
  if (!request.ok()) {
    log_.Warn(rootsock::kMalformedRequest, "peer_uid", peer->uid, "peer_pid", peer->pid, "error",
              request.error());
    return Reply(connection, {.Reason = rootsock::kMalformedRequest});
  }
  if (request->Op == auth::kOpPolicy) return Reply(connection, PolicyResponse(decisions_.policy()));

  const Result<Response> response = DecideInTurn(connection, *request);
  if (!response.ok()) {
    // No reply, so that the daemon reports the service as unavailable. It would count a refusal as
    // a wrong password and lock the person out.
    return LogOutcome(*peer, *request, {.Reason = response.error().message()});
  }
  if (!response->OK) std::this_thread::sleep_for(timing_.FailDelay);
  LogOutcome(*peer, *request, *response);
  Reply(connection, *response);
}

Result<Response> Server::DecideInTurn(int connection, const Request& request) {
  // Operations on one account take turns, so what one has found out still holds when its tool runs.
  const std::string account = auth::IsAccountOp(request.Op) ? request.User : "";
  const auto slot = slots_.Take(Context().WithTimeout(timing_.SlotWait), account);
  if (!slot.ok()) return Error("no slot came free in time");
  // The daemon has told the person that this failed; it must not happen after all.
  if (rootsock::PeerHungUp(connection)) return Error("the peer stopped waiting");
  return Decide(request);
}

Response Server::Decide(const Request& request) const {
  const auto& [op, user, password, rhost, shell] = request;
  if (op == auth::kOpSetPassword) return decisions_.DecideSetPassword(user, password);
  if (auth::IsAccountOp(op)) return decisions_.DecideAccount(op, user, shell);
  if (auth::IsPowerOp(op)) return decisions_.DecidePower(op);
  return decisions_.Decide(user, password, rhost);
}

void Server::LogOutcome(const rootsock::Peer& peer, const Request& request,
                        const Response& response) const {
  log_.Info(auth::IsAuthentication(request.Op) ? "authentication" : request.Op, "user",
            request.User, "rhost", request.RHost, "peer_uid", peer.uid, "peer_pid", peer.pid,
            "outcome", response.OK ? "accepted" : "refused", "reason", response.Reason);
}

}  // namespace tormel::authd
