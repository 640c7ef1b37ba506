/*
 * Reads the request line of a connection, and sends a line with an open descriptor attached.
 */
#include "pkg/rootsock/exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace tormel::rootsock {

Result<std::string> ReadRequestLine(const Context& ctx, int connection, size_t limit) {
  std::string line = TRY(ReadOnlyLine(ctx, connection, limit).Wrap("reading request"));
  // An empty result means that the peer sent nothing.
  if (line.empty()) return Error("reading request: EOF");
  return line;
}

Status SendWithDescriptor(const Context& ctx, int connection, std::string_view line,
                          int descriptor) {
  iovec data{const_cast<char*>(line.data()), line.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof descriptor)] = {};
  // The control length has to be set before CMSG_FIRSTHDR, which gives null for a buffer too small
  // for a header.
  msghdr message{
      .msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_len = CMSG_LEN(sizeof descriptor);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  std::memcpy(CMSG_DATA(rights), &descriptor, sizeof descriptor);

  for (;;) {
    // Nothing has been sent when the loop comes back here, so the same message can be tried again.
    TRY(WaitFd(ctx, connection, POLLOUT));
    const ssize_t sent = sendmsg(connection, &message, MSG_NOSIGNAL);
    // The descriptor travels with the first bytes. A partial send is finished by plain writes,
    // which do not attach it twice.
    if (sent >= 0) return WriteAll(ctx, connection, line.substr(sent));
    if (errno != EAGAIN && errno != EINTR) return SystemError("sendmsg");
  }
}

}  // namespace tormel::rootsock
