/*
 * Parses listen addresses, opens a TCP listener and runs an accept loop that gives each admitted
 * connection a task of its own. Run polls the listener together with an eventfd; an accepted
 * socket has to pass two limits, then its task waits for the first byte, peeks at it and hands the
 * socket to the TLS or the plain server. Run raises the counters `open` and `waiting`, and the
 * tasks lower them. Close writes to the eventfd, which ends Run and the waits for a first byte.
 */
#include "internal/api/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "pkg/base/task_group.h"
#include "pkg/base/text.h"

namespace tormel::api {
namespace {

// Errors after which accepting goes on: the cause is passing or belongs to one client.
bool Transient(int code) {
  return code == EINTR || code == EAGAIN || code == ECONNABORTED || code == EMFILE ||
         code == ENFILE || code == ENOBUFS || code == ENOMEM || code == EPROTO ||
         code == EPERM;
}

// Says once in a while that connections are being refused, with how many since it last spoke.
class RefusalReport {
 public:
  explicit RefusalReport(Logger log) : log_(std::move(log)) {}

  // The first refusal is logged at once, since last_ still holds the clock's zero point. Later
  // ones within 10 seconds are only counted: after one logged refusal, 40 silent ones and another
  // past the pause give a line that says 41. The reason shown is that of the latest refusal alone.
  void Refused(std::string_view why) {
    std::lock_guard lock(mutex_);
    ++refused_;
    const auto now = Context::Clock::now();
    if (now - last_ < 10s && last_ != Context::Clock::time_point()) return;
    log_.Warn("connection refused", "reason", why, "refused", refused_);
    refused_ = 0;
    last_ = now;
  }

 private:
  Logger log_;
  std::mutex mutex_;
  Context::Clock::time_point last_;
  uint64_t refused_ = 0;
};

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  const auto fail = [&](std::string_view why) {
    return Errorf("address {}: {}", address, why);
  };
  std::string_view host;
  std::string_view rest;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return fail("missing port in address");
    rest.remove_prefix(1);
    if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    // The last colon splits off the port, so a bare "::1:8676" leaves "::1" as the host and is
    // turned down for its colons. The port is not checked to be a number and may be empty.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    host = address.substr(0, colon);
    rest = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  }
  if (rest.find_first_of("[]") != std::string_view::npos) return fail("unexpected ']' in address");
  return std::pair(std::string(host), std::string(rest));
}

Result<bool> IsLoopbackAddr(std::string_view address) {
  Result<std::pair<std::string, std::string>> parts = SplitHostPort(address);
  if (!parts.ok()) {
    return Errorf("listen address {} must be host:port: {}", Quote(address), parts.error());
  }
  const std::string& host = parts->first;
  if (host.empty()) return false;
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

Result<UniqueFd> ListenTCP(const std::string& address) {
  const std::pair<std::string, std::string> parts = TRY(SplitHostPort(address));
  const std::string& host = parts.first;
  const std::string& port = parts.second;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int failed =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (failed != 0) return Errorf("resolving {}: {}", address, gai_strerror(failed));
  // An empty host means every interface of both families, as a dual-stack IPv6 socket.
  addrinfo* chosen = found;
  // With a host given, the loop does not run and the first result is used. With none, the last
  // IPv6 entry wins, and the first result stays if there is no such entry.
  for (addrinfo* entry = found; host.empty() && entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET6) chosen = entry;
  }
  UniqueFd listener(socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The lambda collects the outcome so that freeaddrinfo runs on every path, and only after bind
  // has used `chosen`, which points into the found list.
  Status bound = [&]() -> Status {
    if (!listener.valid()) return SystemError("socket");
    const int one = 1;
    const int zero = 0;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (chosen->ai_family == AF_INET6 && host.empty()) {
      setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    if (bind(listener.get(), chosen->ai_addr, chosen->ai_addrlen) != 0) return SystemError("bind");
    if (listen(listener.get(), 1024) != 0) return SystemError("listen");
    return {};
  }();
  freeaddrinfo(found);
  TRY(bound);
  return listener;
}

uint16_t PortOf(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string AddressOf(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return http::AddressText(address);
}

struct Listener::State {
  State(UniqueFd listener, http::Server* tls, http::Server* plain, ListenerLimits limits,
        Logger log)
      : listener(std::move(listener)), tls(tls), plain(plain), limits(limits), log(log),
        report(std::move(log)), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Waits for the first byte of a connection; false when it does not come in time, the client
  // hangs up first, or the listener closes.
  bool AwaitFirstByte(int fd, unsigned char& first) {
    pollfd ready[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // The deadline is fixed once, so a poll cut short by a signal does not win the client more
    // time. Rounding up keeps a remainder of 0.4 ms from becoming 0 and ending the wait early.
    const auto deadline = Context::Clock::now() + limits.first_byte_timeout;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Context::Clock::now());
      if (left.count() <= 0) return false;
      const int n = poll(ready, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || ready[1].revents) return false;
      // Peeking leaves the byte in the socket, where the chosen server reads it again as the start
      // of its stream. A result of 0 means the client has closed.
      const ssize_t got = recv(fd, &first, 1, MSG_PEEK);
      if (got < 0 && errno == EINTR) continue;
      return got == 1;
    }
  }

  void ServeOne(UniqueFd connection) {
    unsigned char first = 0;
    const bool arrived = AwaitFirstByte(connection.get(), first);
    // Given back before serving, so that a long-lived connection holds a place in `open` but none
    // in `waiting`.
    --waiting;
    if (arrived) {
      http::Server* target = tls && first == 0x16 ? tls : plain;
      target->ServeConnection(std::move(connection));
    }
    --open;
  }

  UniqueFd listener;
  http::Server* tls;
  http::Server* plain;
  ListenerLimits limits;
  Logger log;
  RefusalReport report;
  UniqueFd wake;
  std::atomic<size_t> open = 0;
  std::atomic<size_t> waiting = 0;
  // Declared last and so destroyed first: running tasks use the other members, which must outlive
  // them.
  TaskGroup tasks;
};

Listener::Listener(UniqueFd listener, http::Server* tls, http::Server* plain,
                   ListenerLimits limits, Logger log)
    : state_(std::make_unique<State>(std::move(listener), tls, plain, limits, std::move(log))) {}

Listener::~Listener() { Close(); }  // The task group joins what is left.

Status Listener::Run() {
  State& state = *state_;
  Duration backoff = 5ms;
  while (true) {
    pollfd ready[2] = {{state.listener.get(), POLLIN, 0}, {state.wake.get(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return SystemError("poll");
    }
    if (ready[1].revents) return {};
    UniqueFd connection(accept4(state.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      const int code = errno;
      if (!Transient(code)) return SystemError("accept");
      // These shortages leave the connection in the queue, so poll would return at once and the
      // loop would spin. The pauses go 5, 10, 20 ms and so on up to 1 s, and a Close during one is
      // seen when it ends.
      if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
        state.report.Refused(Error::FromErrno(code).message());
        std::this_thread::sleep_for(backoff);
        backoff = std::min<Duration>(backoff * 2, 1s);
      }
      continue;
    }
    backoff = 5ms;
    if (state.open >= state.limits.max_connections) {
      state.report.Refused("too many connections");
      continue;
    }
    if (state.waiting >= state.limits.max_waiting) {
      state.report.Refused("too many connections waiting for their first byte");
      continue;
    }
    // Counted before the task starts, so the next pass of the loop sees the new totals and the
    // task cannot lower a count that was not yet raised. If Go refuses, both are taken back below.
    ++state.open;
    ++state.waiting;
    auto shared = std::make_shared<UniqueFd>(std::move(connection));
    if (!state.tasks.Go("connection", [&state, shared](const Context&) {
          state.ServeOne(std::move(*shared));
        })) {
      --state.open;
      --state.waiting;
    }
  }
}

void Listener::Close() {
  const uint64_t one = 1;
  // Nothing reads the eventfd, so once written it stays readable and wakes Run and every task
  // still waiting for a first byte, however many there are.
  if (write(state_->wake.get(), &one, sizeof(one)) < 0) {
    // The counter is already set: a Close has come before.
  }
}

Status Listener::Join(Duration grace) { return state_->tasks.Stop(grace); }

size_t Listener::open() const { return state_->open; }

}  // namespace tormel::api
