#pragma once

#include "cmd/tormel-authd/decisions.h"
#include "pkg/rootsock/peer.h"
#include "pkg/rootsock/slots.h"

namespace tormel::authd {

struct Timing {
  // Every refusal is held back this long, to slow down guessing.
  Duration FailDelay = 1s;
  // The daemon waits 30 s for an answer; an operation that starts needs some of that time.
  Duration SlotWait = 20s;
};

// Answers tormeld's requests, on any number of connections at once.
class Server {
 public:
  Server(Logger log, rootsock::Admission admission, Decisions decisions, Timing timing = {})
      : log_(std::move(log)),
        admission_(std::move(admission)),
        decisions_(std::move(decisions)),
        timing_(timing) {}

  void serve(int connection);

 private:
  // Fails, having done nothing, when the request's turn did not come while it was still wanted.
  Result<auth::Response> DecideInTurn(int connection, const auth::Request& request);
  auth::Response Decide(const auth::Request& request) const;
  void LogOutcome(const rootsock::Peer& peer, const auth::Request& request,
                  const auth::Response& response) const;

  const Logger log_;
  const rootsock::Admission admission_;
  const Decisions decisions_;
  const Timing timing_;
  rootsock::Slots slots_;
};

}  // namespace tormel::authd
