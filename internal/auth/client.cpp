/*
 * Talks to the authentication service over a Unix socket, with a new connection for each question.
 * The public methods build a Request, and Exchange sends it as one JSON line, reads one reply and
 * turns failures into ErrAuthUnavailable. A refusal is no error: it comes back as a Verdict with
 * accepted false, except in Policy, which has no verdict to return.
 */
#include "internal/auth/client.h"

#include <algorithm>
#include <sstream>

#include "pkg/base/fd.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::auth {
namespace {

constexpr size_t kMaxReply = 4096;

Error Unavailable(const Error& cause) {
  return Errorf("{}: {}", ErrAuthUnavailable, cause.message());
}

Verdict VerdictOf(const Response& response) { return {response.OK, response.Reason}; }

}  // namespace

Socket::Socket(std::string path, Duration timeout)
    : path_(path.empty() ? kDefaultSocket : std::move(path)),
      timeout_(timeout <= Duration::zero() ? Duration(30s) : timeout) {}

Status SendAndWipe(const Context& ctx, int connection, std::string& wire) {
  const Status written = WriteAll(ctx, connection, wire);
  std::fill(wire.begin(), wire.end(), '\0');
  return written;
}

Result<Response> ReadReply(const Context& ctx, int connection) {
  std::string reply;
  char buffer[1024];
  // Stops at a newline, when the service closes the connection, or past the limit. One read adds
  // at most 1024 bytes, so the reply never grows beyond 5120.
  while (reply.size() <= kMaxReply && reply.find('\n') == std::string::npos) {
    const size_t n = TRY(ReadSome(ctx, connection, buffer));
    if (n == 0) break;
    reply.append(buffer, n);
  }
  // A JSON value longer than 4096 bytes loses its end here and then fails to parse; a shorter one
  // followed by other text is still read.
  if (reply.size() > kMaxReply) reply.resize(kMaxReply);
  json::Value value;
  try {
    std::istringstream in(reply);
    in >> value;
  } catch (const std::exception& failure) {
    return Errorf("reading the reply: {}", failure.what());
  }
  return json::FromValue<Response>(value);
}

Result<Response> Socket::Exchange(const Context& ctx, const Request& request) const {
  // From the connection on, only the deadline ends a stalled exchange.
  const Context bounded = ctx.WithTimeout(timeout_);
  Result<UniqueFd> connection = DialUnix(bounded, path_);
  if (!connection.ok()) return Unavailable(connection.error());
  const auto deadline = *bounded.deadline();
  // Starts from a fresh Context, so cancelling ctx no longer interrupts the exchange, but carries
  // over the time that is left: if connecting took 2 s of 30 s, writing and reading share 28 s.
  const Context exchange = Context().WithTimeout(deadline - Context::Clock::now());
  std::string wire = json::Encode(request) + "\n";
  if (const Status sent = SendAndWipe(exchange, connection->get(), wire); !sent.ok()) {
    return Unavailable(sent.error());
  }
  Result<Response> reply = ReadReply(exchange, connection->get());
  if (!reply.ok()) return Unavailable(reply.error());
  return reply;
}

Result<Verdict> Socket::Authenticate(const Context& ctx, std::string_view user,
                                     std::string_view password,
                                     std::string_view remote_host) const {
  Request request{"", std::string(user), std::string(password), std::string(remote_host), false};
  Result<Response> reply = Exchange(ctx, request);
  // Wiped before TRY, which returns early when the exchange failed and would leave the password in
  // memory.
  std::fill(request.Password.begin(), request.Password.end(), '\0');
  return VerdictOf(TRY(std::move(reply)));
}

Result<Verdict> Socket::SetPassword(const Context& ctx, std::string_view user,
                                    std::string_view password) const {
  Request request{std::string(kOpSetPassword), std::string(user), std::string(password), "", false};
  Result<Response> reply = Exchange(ctx, request);
  std::fill(request.Password.begin(), request.Password.end(), '\0');
  return VerdictOf(TRY(std::move(reply)));
}

Result<Verdict> Socket::ManageUser(const Context& ctx, std::string_view op, std::string_view user,
                                   bool shell) const {
  return VerdictOf(TRY(Exchange(ctx, {std::string(op), std::string(user), "", "", shell})));
}

Result<Verdict> Socket::Power(const Context& ctx, std::string_view action) const {
  // Checked here so that an unknown action never opens a connection.
  if (!IsPowerOp(action)) return Errorf("{} is not a power operation", Quote(action));
  return VerdictOf(TRY(Exchange(ctx, {std::string(action), "", "", "", false})));
}

Result<auth::Policy> Socket::Policy(const Context& ctx) const {
  const Response reply = TRY(Exchange(ctx, {std::string(kOpPolicy), "", "", "", false}));
  // A Policy cannot carry a refusal, so it becomes an error instead of looking like a policy that
  // allows nothing.
  if (!reply.OK) {
    return Errorf("{}: the helper refused a policy request: {}", ErrAuthUnavailable, reply.Reason);
  }
  // A flag that the reply leaves out counts as not allowed. The values are given by position and
  // must follow the field order of Policy.
  return auth::Policy{reply.AllowPrivilegedReset.value_or(false), reply.AllowShell.value_or(false),
                      reply.AdminGroup, reply.AllowPower.value_or(false)};
}

}  // namespace tormel::auth
