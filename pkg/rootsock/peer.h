#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include "pkg/base/log.h"
#include "pkg/base/result.h"

namespace tormel::rootsock {

// The process at the other end of a connection, as it was when it connected.
struct Peer {
  uid_t uid;
  gid_t gid;
  pid_t pid;
};

Result<Peer> PeerCredentials(int connection);

// True when the account has `gid` as its primary group or as a supplementary one.
bool PeerInGroup(uid_t uid, gid_t gid);

// True once the peer has closed the connection. One that has only finished writing is still there.
bool PeerHungUp(int connection);

// Who may ask a service: root and the members of the socket's group.
struct Admission {
  gid_t SocketGID = 0;
  std::function<bool(uid_t, gid_t)> PeerAllowed = PeerInGroup;

  bool PeerPermitted(uid_t uid, gid_t gid) const;

  // The peer, if it may ask. A refusal is logged, and the peer is owed no reply.
  std::optional<Peer> Admit(const Logger& log, int connection) const;
};

}  // namespace tormel::rootsock
