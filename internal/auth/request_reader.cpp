#include "internal/auth/request_reader.h"

#include "pkg/base/text.h"
#include "pkg/rootsock/exchange.h"
#include "pkg/rootsock/user_name.h"

namespace tormel::auth {
namespace {

using rootsock::kMaxRequestSize;

Status CheckOperands(const Request& request) {
  const std::string& op = request.Op;
  if (IsAuthentication(op) || op == kOpSetPassword || IsAccountOp(op)) {
    return rootsock::CheckUserName(request.User, rootsock::LeadingHyphen::kRefuse);
  }
  if (op != kOpPolicy && !IsPowerOp(op)) return Errorf("unknown operation {}", Quote(op));
  if (request.User.empty() && request.Password.empty()) return {};
  return Errorf("a {} request carries no user or password", op);
}

Error TooLong() { return Errorf("request exceeds {} bytes", kMaxRequestSize); }

Status Validate(const Request& request) {
  constexpr size_t npos = std::string::npos;
  // Decoding makes three bytes of each invalid one. The password must not outgrow chpasswd's line
  // buffer that way, or only the tool's own care keeps its tail from being read as "root:...".
  if (request.Password.size() > kMaxRequestSize) return TooLong();
  TRY(CheckOperands(request));
  if (request.Op == kOpSetPassword && request.Password.find_first_of("\r\n") != npos) {
    return Error("a password cannot contain a line break");
  }
  if (request.Password.find('\0') != npos || request.RHost.find('\0') != npos) {
    return Error("request contains a NUL character");
  }
  return {};
}

}  // namespace

Result<Request> ReadRequest(const Context& ctx, int connection) {
  const std::string line = TRY(rootsock::ReadRequestLine(ctx, connection, kMaxRequestSize + 1));
  if (line.size() > kMaxRequestSize) return TooLong();
  Request request = TRY(rootsock::DecodeRequest<Request>(line));
  TRY(Validate(request));
  return request;
}

}  // namespace tormel::auth
