#include "internal/hostconsole/client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "internal/hostconsole/protocol.h"
#include "pkg/base/json_form.h"
#include "pkg/base/unix_socket.h"

namespace tormel::hostconsole {
namespace {

constexpr Duration kExchangeTimeout = 10s;
constexpr size_t kMaxReply = 4096;
constexpr size_t kMaxControl = 128;

Error Unavailable(std::string_view cause) {
  return Errorf("{}: {}", ErrTerminalUnavailable, cause);
}

// One recvmsg within the context's deadline.
Result<ssize_t> ReceiveOnce(const Context& ctx, int connection, msghdr& message) {
  for (;;) {
    const ssize_t count = recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
    if (count >= 0) return count;
    if (errno == EAGAIN) {
      TRY(WaitFd(ctx, connection, POLLIN));
    } else if (errno != EINTR) {
      return SystemError("recvmsg");
    }
  }
}

}  // namespace

std::vector<UniqueFd> ReceivedFDs(const void* control, size_t length) {
  std::vector<UniqueFd> descriptors;
  if (control == nullptr || length < sizeof(cmsghdr)) return descriptors;
  msghdr message{};
  message.msg_control = const_cast<void*>(control);
  message.msg_controllen = length;
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
    if (part->cmsg_len < CMSG_LEN(0)) break;
    const size_t end = reinterpret_cast<const char*>(part) - static_cast<const char*>(control) +
                       part->cmsg_len;
    if (end > length) break;  // Cut short: what it would hold is not there.
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
      descriptors.emplace_back(fd);
    }
  }
  return descriptors;
}

Socket::Socket(std::string path) : path_(path.empty() ? std::string(kDefaultSocket) : std::move(path)) {}

Result<Opened> Socket::Open(const Context& ctx, std::string_view user, uint16_t columns,
                            uint16_t rows) const {
  const Context bounded = ctx.WithTimeout(kExchangeTimeout);
  Result<UniqueFd> connection = DialUnix(bounded, path_);
  if (!connection.ok()) return Unavailable(connection.error().message());

  const std::string wire =
      json::Encode(Request{std::string(user), columns, rows}) + "\n";
  if (const Status sent = WriteAll(bounded, connection->get(), wire); !sent.ok()) {
    return Unavailable(sent.error().message());
  }

  char data[kMaxReply];
  alignas(cmsghdr) char control[kMaxControl];
  iovec vector{data, sizeof data};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  Result<ssize_t> count = ReceiveOnce(bounded, connection->get(), message);
  if (!count.ok()) return Unavailable(count.error().message());
  // Whatever came with the reply is ours to close from here on.
  std::vector<UniqueFd> descriptors =
      (message.msg_flags & MSG_CTRUNC) && message.msg_controllen == 0
          ? std::vector<UniqueFd>{}
          : ReceivedFDs(control, message.msg_controllen);

  std::string_view text(data, static_cast<size_t>(*count));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  Result<Response> reply = json::Decode<Response>(text);
  if (!reply.ok()) return Unavailable("the helper answered something unreadable");

  if (!reply->OK) {
    return Opened{UniqueFd(), reply->Reason.empty() ? std::string("refused") : reply->Reason};
  }
  if (descriptors.size() != 1) {
    return Error("the helper agreed to open a terminal and did not send one");
  }
  return Opened{std::move(descriptors.front()), ""};
}

}  // namespace tormel::hostconsole
