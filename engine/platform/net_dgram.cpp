/*
 * Carries guest frames over a unix datagram socket, one datagram per frame. realize() checks both
 * paths, binds the local one and starts a watch that calls ready() from the main loop. send()
 * tries the socket at once and queues the frame when it is busy; ready() empties that queue and
 * passes incoming datagrams to the peer. The watch asks for POLLOUT only while frames wait, so the
 * queue and the watched events must change together.
 */
#include "engine/platform/net_dgram.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/trace.h"
#include "pkg/base/file.h"

namespace tormel::engine {
namespace {

// A path as long as sun_path is refused too, because the zero byte left after the copy ends the
// string: with 108 bytes of room, 107 is the longest path.
bool unix_address(const std::string& path, sockaddr_un& address, EngineError& error) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty()) return error.set("a dgram netdev needs local.path and remote.path");
  if (path.size() >= sizeof(address.sun_path)) {
    return error.set("socket path '{}' is too long", path);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

const TypeInfo NetdevDgram::kType{.name = "netdev-dgram",
                                  .parent = &NetBackend::kType,
                                  .class_init = &NetdevDgram::class_init,
                                  .instance_init = &instance_of<NetdevDgram>};

void NetdevDgram::class_init(ObjectClass& klass) {
  klass.add_field("local.type", &NetdevDgram::local_type_, &NetdevDgram::set_type,
                  "Kind of the local address: unix");
  klass.add_field("local.path", &NetdevDgram::local_path_, "Socket path to bind");
  klass.add_field("remote.type", &NetdevDgram::remote_type_, &NetdevDgram::set_type,
                  "Kind of the remote address: unix");
  klass.add_field("remote.path", &NetdevDgram::remote_path_, "Socket path to send frames to");
}

NetdevDgram::NetdevDgram() : NetBackend(kType) {}

NetdevDgram::~NetdevDgram() {
  // The watch goes before the descriptor it polls is closed. The path is removed only if this
  // object bound it, so a failed start does not delete a file it did not make.
  watch_.reset();
  fd_.Reset();
  if (bound_) ::unlink(local_path_.c_str());
}

bool NetdevDgram::set_type(std::string type, EngineError& error) {
  if (type != "unix") return error.set("dgram address type '{}' is not supported; use unix", type);
  return true;
}

bool NetdevDgram::realize(EngineError& error) {
  sockaddr_un local{};
  sockaddr_un remote{};
  // Both paths are checked before anything is created, so a bad remote path leaves no socket file
  // or directory behind.
  if (!unix_address(local_path_, local, error) || !unix_address(remote_path_, remote, error)) {
    return false;
  }
  fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) return error.set("netdev '{}': socket: {}", id(), std::strerror(errno));
  // Without a switch yet there may be no directory for the port: make it, private to us, so
  // that the engine starts and its frames are lost until the switch is there.
  const size_t slash = local_path_.rfind('/');
  // "/run/x/p.sock" makes "/run/x"; "p.sock" and "/p.sock" have no parent to make.
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = local_path_.substr(0, slash);
    if (const Status made = MakeDirs(parent, 0700); !made.ok()) {
      return error.set("netdev '{}': {}", id(), made.error().message());
    }
  }
  // A socket left by an engine that is gone would block the bind; anything else stays.
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a socket is left alone and the bind then
  // fails.
  if (::lstat(local_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    ::unlink(local_path_.c_str());
  }
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return error.set("netdev '{}': bind {}: {}", id(), local_path_, std::strerror(errno));
  }
  bound_ = true;
  buffer_.resize(kMaxDatagram);
  // No POLLOUT yet: a socket with room to send would report it on every turn of the loop.
  watch_ = std::make_unique<FdWatch>(fd_.get(), POLLIN, [this](short events) { ready(events); });
  return true;
}

// True means the caller is finished with the frame, whether it was sent or lost; false means keep
// it and try again.
bool NetdevDgram::send_one(const std::vector<uint8_t>& frame) {
  sockaddr_un remote{};
  EngineError ignored;
  if (!unix_address(remote_path_, remote, ignored)) return true;
  const ssize_t sent = ::sendto(fd_.get(), frame.data(), frame.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
  if (sent >= 0) return true;
  // These errors pass with time, so the frame is not counted as lost.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) return false;
  // No one at the other end (yet): the frame is lost, as on a cable without a peer.
  ++lost_;
  trace("net_dgram_lost", fmt::format("netdev {} {}", id(), std::strerror(errno)));
  return true;
}

void NetdevDgram::send(std::span<const std::span<const uint8_t>> pieces) {
  if (!fd_.valid()) return;
  std::vector<uint8_t> frame;
  for (const auto& piece : pieces) frame.insert(frame.end(), piece.begin(), piece.end());
  // A new frame goes straight out only when none wait, otherwise it would overtake them.
  if (waiting_.empty() && send_one(frame)) return;
  // With kMaxWaiting frames queued the new one is dropped and the older ones keep their places.
  if (waiting_.size() >= kMaxWaiting) {
    ++lost_;
    return;
  }
  waiting_.push_back(std::move(frame));
  watch_->set_events(POLLIN | POLLOUT);
}

void NetdevDgram::ready(short events) {
  // Sends from the front until the queue is empty or the socket is busy again; in the second case
  // POLLOUT stays on.
  if ((events & POLLOUT) != 0) {
    while (!waiting_.empty() && send_one(waiting_.front())) waiting_.pop_front();
    if (waiting_.empty()) watch_->set_events(POLLIN);
  }
  if ((events & (POLLIN | POLLERR)) == 0) return;
  // Reads until recv fails, normally because nothing is left. Each delivered span points into
  // `buffer_`, which the next recv overwrites.
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got < 0) return;
    deliver({buffer_.data(), static_cast<size_t>(got)});
  }
}

}  // namespace tormel::engine
