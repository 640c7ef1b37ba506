#include "internal/vnet/server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pkg/base/file.h"
#include "pkg/base/path.h"

namespace tormel::vnet {
namespace {

// More than the largest frame, so that a datagram cut to this size is still seen to be too long.
constexpr size_t kMaxDatagram = 9078;
constexpr int kSendBufferSize = 4 << 20;

// Whether the host has a processor to spare: no more threads ready to run than processors this
// one may run on. Looked at every few milliseconds, which costs a read of a few bytes.
class SpareProcessor {
 public:
  SpareProcessor() : loadavg_(open("/proc/loadavg", O_RDONLY | O_CLOEXEC)) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors_ = CPU_COUNT(&allowed);
  }

  bool Now(std::chrono::steady_clock::time_point now) {
    if (now < next_look_) return spare_;
    next_look_ = now + kLookEvery;
    spare_ = false;
    std::array<char, 128> text{};
    if (!loadavg_.valid() || pread(loadavg_.get(), text.data(), text.size() - 1, 0) <= 0) {
      return spare_;
    }
    // "0.20 0.31 0.40 3/512 12345": the fourth field begins with the threads ready to run, this
    // one among them.
    unsigned ready = 0;
    if (sscanf(text.data(), "%*s %*s %*s %u/", &ready) == 1) spare_ = ready <= processors_;
    return spare_;
  }

 private:
  static constexpr std::chrono::milliseconds kLookEvery{10};

  const UniqueFd loadavg_;
  unsigned processors_ = 1;
  std::chrono::steady_clock::time_point next_look_;
  bool spare_ = false;
};

// Reads all the datagrams that are waiting, up to a limit, with one system call.
class Inbox {
 public:
  Inbox() {
    for (size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      slot.vector = {slot.data.data(), slot.data.size()};
    }
  }

  // Waits for the first one; returns how many arrived.
  Result<size_t> Receive(int socket) {
    // The kernel writes back only the lengths of the sender's address and of the datagram.
    for (size_t i = 0; i < kSlots; ++i) {
      headers_[i].msg_hdr = {.msg_name = &slots_[i].sender,
                             .msg_namelen = sizeof(sockaddr_un),
                             .msg_iov = &slots_[i].vector,
                             .msg_iovlen = 1};
    }
    // While frames stream in, the next one is usually a few microseconds away: looking again for
    // a moment saves falling asleep and being woken, which costs more than the frame's own way
    // through the switch. Only while that pays off, though: not when frames come further apart
    // than the moment, and not while the host has more to run than processors to run it on, where
    // looking takes a processor from the very senders and receivers the switch waits for.
    const auto idle = std::chrono::steady_clock::now();
    if (spin_ && spare_.Now(idle)) {
      for (unsigned tries = 1;; ++tries) {
        const int count = recvmmsg(socket, headers_.data(), kSlots, MSG_DONTWAIT, {});
        if (count >= 0) return count;
        if (errno != EAGAIN && errno != EINTR) return SystemError("recvmmsg");
        if (tries % 16 == 0 && std::chrono::steady_clock::now() >= idle + kSpin) break;
      }
    }
    int count = TEMP_FAILURE_RETRY(recvmmsg(socket, headers_.data(), kSlots, MSG_WAITFORONE, {}));
    if (count < 0) return SystemError("recvmmsg");
    spin_ = std::chrono::steady_clock::now() < idle + kSpin;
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
  SpareProcessor spare_;
  bool spin_ = true;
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

// A socket connected to each port: a datagram sent on it spares the kernel the look-up of the
// port's path that every addressed one costs, and a port that stops reading fills only its own
// link. A link reaches the socket bound at the path when it was made, while that socket lives;
// once it is closed (its engine ended) the port is connected afresh. A port that cannot be
// connected (not bound yet) is sent to by address and tried again a little later. Used by the
// serving thread only.
class Server::Links {
 public:
  struct Link {
    // Null when the port's address cannot be sent to at all.
    std::optional<UnixAddress> to;
    UniqueFd fd;
    std::chrono::steady_clock::time_point retry;
  };

  // Null when the port is no longer attached.
  Link* For(PortID id, const Switch& sw) {
    if (sw.generation() != generation_) Prune(sw);
    auto found = links_.find(id);
    if (found == links_.end()) {
      const std::optional<std::string> addr = sw.AddrOf(id);
      if (!addr) return nullptr;
      Link link;
      if (Result<UnixAddress> to = UnixAddress::Of(*addr); to.ok()) link.to = *to;
      found = links_.emplace(id, std::move(link)).first;
    }
    return &found->second;
  }

  // The socket of the link, connected now if need be; -1 when the port has no link now.
  static int Connected(Link& link) {
    if (link.fd.valid()) return link.fd.get();
    const auto now = std::chrono::steady_clock::now();
    if (!link.to || now < link.retry) return -1;
    link.retry = now + kRetry;
    link.fd = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (link.fd.valid() && connect(link.fd.get(), link.to->get(), link.to->length) != 0) {
      link.fd.Reset();
    }
    return link.fd.valid() ? link.fd.get() : -1;
  }

  // The port's socket is gone (its engine may have bound a new one): connect afresh next time.
  static void Broken(Link& link) {
    link.fd.Reset();
    link.retry = {};
  }

 private:
  static constexpr std::chrono::seconds kRetry{1};

  // Closes the links of ports that were detached.
  void Prune(const Switch& sw) {
    generation_ = sw.generation();
    std::erase_if(links_, [&](const auto& link) { return !sw.AddrOf(link.first); });
  }

  std::unordered_map<PortID, Link> links_;
  uint64_t generation_ = 0;
};

// The frames of one received batch bound for their ports, sent with as few system calls as the
// ports' queues allow. The frames are borrowed from the inbox.
class Server::Outbox {
 public:
  // The routes of each port go out together on its link, in the order of their arrivals; a route
  // to a port without a link, or whose link broke, by `send_one` (by address).
  template <typename SendOne>
  void Send(std::vector<Route>& routes, std::span<const Arrival> arrivals, Links& links, Switch& sw,
            SendOne send_one) {
    if (!std::is_sorted(routes.begin(), routes.end())) std::sort(routes.begin(), routes.end());
    deliveries_.clear();
    for (size_t start = 0; start < routes.size();) {
      const PortID to = routes[start].to;
      size_t end = start + 1;
      while (end < routes.size() && routes[end].to == to) ++end;
      if (Links::Link* link = links.For(to, sw)) {
        deliveries_.push_back(
            Deliver({routes.data() + start, end - start}, arrivals, *link, send_one));
        deliveries_.back().to = to;
      }
      // Otherwise the port was detached while its frames were under way, and they go nowhere.
      start = end;
    }
    sw.NoteDeliveries(deliveries_);
  }

 private:
  // sendmmsg takes at most this many at once.
  static constexpr size_t kBatch = 1024;

  template <typename SendOne>
  Delivery Deliver(std::span<const Route> routes, std::span<const Arrival> arrivals,
                   Links::Link& link, SendOne& send_one) {
    Delivery delivery;
    auto note = [&](Frame frame, bool sent) {
      if (sent) {
        delivery.bytes += frame.size();
      } else {
        ++delivery.failures;
      }
    };
    if (!link.to) {
      delivery.failures = routes.size();
      return delivery;
    }
    for (size_t start = 0; start < routes.size();) {
      if (const int fd = Links::Connected(link); fd >= 0) {
        const size_t count =
            Prepare(routes.subspan(start, std::min(kBatch, routes.size() - start)), arrivals);
        const int sent = sendmmsg(fd, headers_.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
          for (int i = 0; i < sent; ++i) note(arrivals[routes[start + i].arrival].frame, true);
          start += sent;
          continue;
        }
        // A full queue is the port's own; it loses the frame, as it would by address.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          note({}, false);
          ++start;
          continue;
        }
        Links::Broken(link);
      }
      // The first frame alone decides what to do about the port.
      const Frame frame = arrivals[routes[start++].arrival].frame;
      note(frame, send_one(*link.to, frame));
    }
    return delivery;
  }

  // Headers without addresses, for a link.
  size_t Prepare(std::span<const Route> routes, std::span<const Arrival> arrivals) {
    const size_t count = routes.size();
    if (headers_.size() < count) {
      headers_.resize(count);
      vectors_.resize(count);
    }
    for (size_t i = 0; i < count; ++i) {
      const Frame frame = arrivals[routes[i].arrival].frame;
      vectors_[i] = {const_cast<uint8_t*>(frame.data()), frame.size()};
      headers_[i] = {.msg_hdr = {.msg_iov = &vectors_[i], .msg_iovlen = 1}};
    }
    return count;
  }

  std::vector<Delivery> deliveries_;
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
  std::vector<Arrival> arrivals;
  std::vector<Verdict> verdicts;
  std::vector<Route> routes;
  while (!stop_) {
    Result<size_t> count = inbox.Receive(conn_.get());
    if (stop_) return;
    if (!count.ok()) {
      log_.Warn("internal network: read failed", "error", count.error());
      continue;
    }
    arrivals.clear();
    for (size_t i = 0; i < *count; ++i) {
      if (std::string_view from = inbox.sender(i); !from.empty()) {
        arrivals.push_back({from, inbox.frame(i)});
      }
    }
    sw_.ForwardBatch(arrivals, verdicts, routes);
    for (size_t i = 0; i < arrivals.size(); ++i) Inspect(arrivals[i], verdicts[i]);
    // At the end of every batch, so that a lone frame waits for nothing.
    outbox.Send(routes, arrivals, links, sw_,
                [&](const UnixAddress& to, Frame frame) { return SendOne(to, frame); });
  }
}

void Server::Inspect(const Arrival& arrival, Verdict verdict) {
  if (verdict == Verdict::kUnknownPort) {
    log_.Warn("internal network: frame from an address that is not an attached port", "from",
              arrival.from);
  }
  if (verdict != Verdict::kAccepted || !capture_) return;
  if (Status captured = capture_->Write(arrival.frame); !captured.ok()) {
    log_.Warn("internal network: capture stopped", "error", captured.error());
  }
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
