/*
 * Decides from the kernel's record of the peer whether a connection may ask. Admit reads the
 * credentials and hands them to PeerPermitted, which consults the group database last.
 */
#include "pkg/rootsock/peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/rootsock/account.h"

namespace tormel::rootsock {

Result<Peer> PeerCredentials(int connection) {
  if (connection < 0) return Error::FromErrno(EINVAL);
  ucred credentials;
  socklen_t length = sizeof credentials;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return Error::FromErrno();
  }
  return Peer{credentials.uid, credentials.gid, credentials.pid};
}

bool PeerInGroup(uid_t uid, gid_t gid) {
  const Result<Account> account = LookupAccount(uid);
  // An account that cannot be looked up counts as no member.
  return account.ok() && std::ranges::count(GroupIDsOf(*account), gid) > 0;
}

bool PeerHungUp(int connection) {
  // No events are requested, so poll reports just hang-ups and errors; unread data does not count.
  // The zero timeout makes it return at once.
  pollfd state{connection};
  return TEMP_FAILURE_RETRY(poll(&state, 1, 0)) > 0;
}

bool Admission::PeerPermitted(uid_t uid, gid_t gid) const {
  // The peer's own gid covers just its current group; PeerAllowed is asked about the socket's
  // group for the rest.
  return uid == 0 || gid == SocketGID || PeerAllowed(uid, SocketGID);
}

std::optional<Peer> Admission::Admit(const Logger& log, int connection) const {
  const Result<Peer> peer = PeerCredentials(connection);
  if (!peer.ok()) {
    log.Warn("could not read peer credentials; closing", "error", peer.error());
    return std::nullopt;
  }
  if (!PeerPermitted(peer->uid, peer->gid)) {
    log.Warn("refusing a peer outside the socket group", "peer_uid", peer->uid, "peer_pid",
             peer->pid);
    return std::nullopt;
  }
  return *peer;
}

}  // namespace tormel::rootsock
