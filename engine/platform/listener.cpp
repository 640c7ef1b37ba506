/*
 * Opens a unix or TCP listening socket and turns each readable event into one accepted client.
 * Both ways of listening end in the same watch, whose events depend on two conditions: the owner
 * is accepting and no retry timer is armed. A failed accept for want of resources arms that timer,
 * and its callback recomputes the events.
 */
#include "engine/platform/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "pkg/base/unix_socket.h"

namespace tormel::engine {
namespace {

constexpr int kSocketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;
constexpr int64_t kRetryDelayNs = 100'000'000;

void enable_option(int socket, int level, int option) {
  const int on = 1;
  setsockopt(socket, level, option, &on, sizeof on);
}

// The inode of the socket at the path; 0 when something else, or nothing, is there.
ino_t socket_inode(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) ? status.st_ino : 0;
}

}  // namespace

Listener::~Listener() {
  // A later engine may have taken the path over.
  if (inode_ != 0 && socket_inode(path_) == inode_) unlink(path_.c_str());
}

bool Listener::listen_unix(const std::string& path, EngineError& error) {
  // A leftover socket file would make the bind fail with the address in use.
  if (socket_inode(path) != 0) unlink(path.c_str());
  Result<UniqueFd> created = ListenUnix(path);
  if (!created.ok()) return error.set(created.error());
  path_ = path;
  inode_ = socket_inode(path);
  watch(std::move(*created));
  return true;
}

bool Listener::listen_tcp(const std::string& host, uint16_t port, EngineError& error) {
  const addrinfo hints{.ai_flags = AI_PASSIVE | AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
  addrinfo* first = nullptr;
  // With a null host, the passive hint yields the wildcard address.
  const int failure = getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                  std::to_string(port).c_str(), &hints, &first);
  if (failure != 0) return error.set("cannot resolve '{}': {}", host, gai_strerror(failure));
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> address(first, &freeaddrinfo);

  // Only the first address that the resolver returns is tried.
  UniqueFd created(socket(address->ai_family, SOCK_STREAM | kSocketFlags, 0));
  if (created.valid()) {
    enable_option(created.get(), SOL_SOCKET, SO_REUSEADDR);
    // Clients inherit it: terminals exchange small records and wait for each.
    enable_option(created.get(), IPPROTO_TCP, TCP_NODELAY);
  }
  if (!created.valid() || bind(created.get(), address->ai_addr, address->ai_addrlen) != 0 ||
      listen(created.get(), SOMAXCONN) != 0) {
    return error.set_errno(fmt::format("cannot listen on {}:{}", host, port));
  }
  watch(std::move(created));
  return true;
}

void Listener::set_accepting(bool accepting) {
  accepting_ = accepting;
  update_events();
}

void Listener::update_events() {
  // An empty event set rests the watch without destroying it, so both conditions can change
  // freely.
  if (watch_) watch_->set_events(accepting_ && !retry_.armed() ? POLLIN : 0);
}

void Listener::watch(UniqueFd socket) {
  socket_ = std::move(socket);
  watch_.emplace(socket_.get(), POLLIN, [this](short) { accept_client(); });
  update_events();
}

void Listener::accept_client() {
  // One client is taken per callback; if more are queued, the socket is still readable at the next
  // turn.
  UniqueFd client(accept4(socket_.get(), nullptr, nullptr, kSocketFlags));
  if (client.valid()) {
    on_client_(std::move(client));
    return;
  }
  // Other failures, such as a client that left before it was accepted, need no pause: the next
  // event tries again.
  if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
  if (!shortage_reported_) {
    shortage_reported_ = true;
    warn_report(fmt::format("cannot accept a client: {}; trying again every {} ms",
                            std::strerror(errno), kRetryDelayNs / 1'000'000));
  }
  // Armed before the events are recomputed, because that step reads the timer's state to stop
  // polling. The delay is 100,000,000 ns, reported above as 100 ms.
  retry_.arm(clock_now_ns(Clock::kReal) + kRetryDelayNs);
  update_events();
}

}  // namespace tormel::engine
