#include "internal/vnet/server.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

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
  // Waits for the first one; returns how many arrived.
  Result<size_t> Receive(int socket) {
    for (size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      slot.vector = {slot.data.data(), slot.data.size()};
      headers_[i].msg_hdr = {.msg_name = &slot.sender,
                             .msg_namelen = sizeof slot.sender,
                             .msg_iov = &slot.vector,
                             .msg_iovlen = 1};
    }
    // While frames stream in, the next one is usually a few microseconds away: looking again for
    // a moment saves falling asleep and being woken, which costs more than the frame's own way
    // through the switch. A quiet network pays the moment once per burst.
    const auto give_up = std::chrono::steady_clock::now() + kSpin;
    for (unsigned tries = 1;; ++tries) {
      const int count = recvmmsg(socket, headers_.data(), kSlots, MSG_DONTWAIT, {});
      if (count >= 0) return count;
      if (errno != EAGAIN && errno != EINTR) return SystemError("recvmmsg");
      if (tries % 16 == 0 && std::chrono::steady_clock::now() >= give_up) break;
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
  static constexpr std::chrono::microseconds kSpin{20};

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

// A socket connected to each port: a datagram sent on it spares the kernel the look-up of the
// port's path that every addressed one costs, and a port that stops reading fills only its own
// link. A link reaches the socket bound at the path when it was made, while that socket lives;
// once it is closed (its engine ended) the port is connected afresh. A port that cannot be
// connected (not bound yet) is sent to by address and tried again a little later. Used by the
// serving thread only.
class Links {
 public:
  // -1 when the port has no link now.
  int For(std::string_view addr, const UnixAddress& to) {
    auto found = links_.find(addr);
    if (found != links_.end() && found->second.fd.valid()) return found->second.fd.get();
    const auto now = std::chrono::steady_clock::now();
    if (found != links_.end() && now < found->second.retry) return -1;
    if (found == links_.end()) found = links_.emplace(std::string(addr), Link{}).first;
    Link& link = found->second;
    link.retry = now + kRetry;
    link.fd = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (link.fd.valid() && connect(link.fd.get(), to.get(), to.length) != 0) link.fd.Reset();
    return link.fd.valid() ? link.fd.get() : -1;
  }

  // The port's socket is gone (its engine may have bound a new one): connect afresh next time.
  void Forget(std::string_view addr) {
    if (auto found = links_.find(addr); found != links_.end()) links_.erase(found);
  }

 private:
  static constexpr std::chrono::seconds kRetry{1};

  struct Link {
    UniqueFd fd;
    std::chrono::steady_clock::time_point retry;
  };
  std::map<std::string, Link, std::less<>> links_;
};

}  // namespace

// The frames of one received batch bound for their ports, sent with as few system calls as the
// ports' queues allow. The frames are borrowed from the inbox.
class Server::Outbox {
 public:
  struct Letter {
    // Borrowed from the switch's answers, which the outbox keeps: moving the outer vector leaves
    // the strings where they are.
    std::string_view addr;
    UnixAddress to;
    Frame frame;
    bool sent = false;
  };

  void Add(std::vector<std::string> destinations, Frame frame, Switch& sw) {
    answers_.push_back(std::move(destinations));
    for (const std::string& addr : answers_.back()) {
      if (Result<UnixAddress> to = UnixAddress::Of(addr); to.ok()) {
        letters_.push_back({addr, *to, frame});
      } else {
        sw.NoteSendError(addr);
      }
    }
  }

  // The letters of each port go out together on its link, in the order they came; whatever
  // `send_one` (by address) makes of a letter to a port without a link, or whose link broke.
  template <typename SendOne>
  void Flush(Links& links, Switch& sw, SendOne send_one) {
    std::stable_sort(letters_.begin(), letters_.end(),
                     [](const Letter& a, const Letter& b) { return a.addr < b.addr; });
    for (size_t start = 0; start < letters_.size();) {
      size_t end = start + 1;
      while (end < letters_.size() && end - start < kBatch &&
             letters_[end].addr == letters_[start].addr) {
        ++end;
      }
      Letter& first = letters_[start];
      if (const int link = links.For(first.addr, first.to); link >= 0) {
        const size_t count = Prepare(start, end);
        const int sent = sendmmsg(link, headers_.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
          for (size_t i = start; i < start + sent; ++i) letters_[i].sent = true;
          start += sent;
          continue;
        }
        // A full queue is the port's own; it loses the frame, as it would by address.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          ++start;
          continue;
        }
        links.Forget(first.addr);
      }
      // The first letter alone decides what to do about its port.
      Letter& letter = letters_[start++];
      letter.sent = send_one(letter.to, letter.frame);
    }
    for (const Letter& letter : letters_) {
      const std::string addr(letter.addr);
      if (letter.sent) {
        sw.NoteBytesOut(addr, letter.frame.size());
      } else {
        sw.NoteSendError(addr);
      }
    }
    letters_.clear();
    answers_.clear();
  }

 private:
  // sendmmsg takes at most this many at once.
  static constexpr size_t kBatch = 1024;

  // Headers without addresses, for a link.
  size_t Prepare(size_t start, size_t end) {
    const size_t count = end - start;
    headers_.resize(count);
    vectors_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      Letter& letter = letters_[start + i];
      vectors_[i] = {const_cast<uint8_t*>(letter.frame.data()), letter.frame.size()};
      headers_[i] = {.msg_hdr = {.msg_iov = &vectors_[i], .msg_iovlen = 1}};
    }
    return count;
  }

  std::vector<std::vector<std::string>> answers_;
  std::vector<Letter> letters_;
  std::vector<mmsghdr> headers_;
  std::vector<iovec> vectors_;
};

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
  Outbox outbox;
  Links links;
  while (!stop_) {
    Result<size_t> count = inbox.Receive(conn_.get());
    if (stop_) return;
    if (!count.ok()) {
      log_.Warn("internal network: read failed", "error", count.error());
      continue;
    }
    for (size_t i = 0; i < *count; ++i) {
      if (std::string_view from = inbox.sender(i); !from.empty()) {
        dispatch(from, inbox.frame(i), outbox);
      }
    }
    // At the end of every batch, so that a lone frame waits for nothing.
    outbox.Flush(links, sw_,
                 [&](const UnixAddress& to, Frame frame) { return SendOne(to, frame); });
  }
}

void Server::dispatch(std::string_view from, Frame frame, Outbox& outbox) {
  Result<std::vector<std::string>> destinations = sw_.Forward(from, frame);
  if (destinations.Is(ErrUnknownPort)) {
    log_.Warn("internal network: frame from an address that is not an attached port", "from", from);
  }
  if (!destinations.ok()) return;

  if (Status captured = capture_ ? capture_->Write(frame) : Status(); !captured.ok()) {
    log_.Warn("internal network: capture stopped", "error", captured.error());
  }
  outbox.Add(std::move(*destinations), frame, sw_);
}

bool Server::SendOne(const UnixAddress& to, Frame frame) const {
  if (SendNow(conn_.get(), to, frame)) return true;
  if (errno != EAGAIN || !SendBufferIsFull(conn_.get())) return false;
  // A datagram is charged to the socket that sent it until it is read, so ports that stopped
  // reading can use up the switch socket's whole buffer. The others must not suffer for that.
  UniqueFd spare(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return spare.valid() && SendNow(spare.get(), to, frame);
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
