#include "internal/vnet/server.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "pkg/base/file.h"
#include "pkg/base/path.h"

namespace tormel::vnet {
namespace {

// More than the largest frame, so that a datagram cut to this size is still seen to be too long.
constexpr size_t kMaxDatagram = 9078;
constexpr int kSendBufferSize = 4 << 20;

// Reads all the datagrams that are waiting, up to a limit, with one system call.
class Inbox {
 public:
  // Blocks for the first one; returns how many arrived.
  Result<size_t> Receive(int socket) {
    for (size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      slot.vector = {slot.data.data(), slot.data.size()};
      headers_[i].msg_hdr = {.msg_name = &slot.sender,
                             .msg_namelen = sizeof slot.sender,
                             .msg_iov = &slot.vector,
                             .msg_iovlen = 1};
    }
    int count = TEMP_FAILURE_RETRY(recvmmsg(socket, headers_.data(), kSlots, MSG_WAITFORONE, {}));
    if (count < 0) return SystemError("recvmmsg");
    return count;
  }

  Frame frame(size_t i) const { return Frame(slots_[i].data).first(headers_[i].msg_len); }

  // Empty when the sender's socket is not bound to a path.
  std::string_view sender(size_t i) const {
    if (headers_[i].msg_hdr.msg_namelen <= sizeof(sa_family_t)) return {};
    const auto& path = slots_[i].sender.sun_path;
    return {path, strnlen(path, sizeof path)};
  }

 private:
  static constexpr size_t kSlots = 16;

  struct Slot {
    std::array<uint8_t, kMaxDatagram> data;
    sockaddr_un sender;
    iovec vector;
  };

  std::vector<Slot> slots_{kSlots};
  std::array<mmsghdr, kSlots> headers_{};
};

bool SendNow(int socket, const UnixAddress& to, Frame frame) {
  return sendto(socket, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.get(),
                to.length) >= 0;
}

bool SendBufferIsFull(int socket) {
  int used = 0, size = 0;
  socklen_t length = sizeof size;
  return ioctl(socket, SIOCOUTQ, &used) == 0 &&
         getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && used >= size;
}

}  // namespace

Result<std::unique_ptr<Server>> Listen(Switch& sw, const std::string& path, Logger log) {
  const std::string directory = DirName(path);
  TRY(MakeDirs(directory).Wrap("preparing the internal network directory"));
  if (chmod(directory.c_str(), kPrivateDirMode) != 0) {
    return SystemError("chmod", directory).Wrap("restricting the internal network directory");
  }
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return SystemError("remove", path).Wrap("removing a stale switch socket");
  }
  UniqueFd conn = TRY(BindUnix(path, SOCK_DGRAM).Wrap("binding the switch socket"));
  // The reader sleeps in the read itself, which saves a poll for every burst.
  fcntl(conn.get(), F_SETFL, 0);
  setsockopt(conn.get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferSize, sizeof kSendBufferSize);
  std::unique_ptr<Server> server(new Server(sw, std::move(conn), path, std::move(log)));
  if (chmod(path.c_str(), kPrivateFileMode) != 0) {
    return SystemError("chmod", path).Wrap("restricting the switch socket");
  }
  return server;
}

void Server::Serve() {
  Inbox inbox;
  while (!stop_) {
    Result<size_t> count = inbox.Receive(conn_.get());
    if (stop_) return;
    if (!count.ok()) {
      log_.Warn("internal network: read failed", "error", count.error());
      continue;
    }
    for (size_t i = 0; i < *count; ++i) {
      if (std::string_view from = inbox.sender(i); !from.empty()) dispatch(from, inbox.frame(i));
    }
  }
}

void Server::dispatch(std::string_view from, Frame frame) {
  Result<std::vector<std::string>> destinations = sw_.Forward(from, frame);
  if (destinations.Is(ErrUnknownPort)) {
    log_.Warn("internal network: frame from an address that is not an attached port", "from", from);
  }
  if (!destinations.ok()) return;

  if (Status captured = capture_ ? capture_->Write(frame) : Status(); !captured.ok()) {
    log_.Warn("internal network: capture stopped", "error", captured.error());
  }
  for (const std::string& addr : *destinations) {
    if (Send(addr, frame)) {
      sw_.NoteBytesOut(addr, frame.size());
    } else {
      sw_.NoteSendError(addr);
    }
  }
}

bool Server::Send(const std::string& addr, Frame frame) const {
  Result<UnixAddress> to = UnixAddress::Of(addr);
  if (!to.ok()) return false;
  if (SendNow(conn_.get(), *to, frame)) return true;
  if (errno != EAGAIN || !SendBufferIsFull(conn_.get())) return false;
  // A datagram is charged to the socket that sent it until it is read, so ports that stopped
  // reading can use up the switch socket's whole buffer. The others must not suffer for that.
  UniqueFd spare(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return spare.valid() && SendNow(spare.get(), *to, frame);
}

Status Server::Close() {
  // Only once: by a second time the path may belong to a successor.
  if (stop_.exchange(true)) return {};
  unlink(path_.c_str());
  if (capture_) (void)capture_->Close();
  // This wakes the reader; the descriptor stays ours until nobody can be using it.
  if (shutdown(conn_.get(), SHUT_RDWR) != 0) return SystemError("shutdown", path_);
  return {};
}

}  // namespace tormel::vnet
