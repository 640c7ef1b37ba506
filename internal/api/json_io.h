#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/response.h"
#include "pkg/base/json.h"
#include "pkg/base/log.h"
#include "pkg/domain/problems.h"

namespace tormel::store {
class AuditLog;
}

// What every handler answers and reads through: the error body, the status of each error class,
// strict JSON bodies, the audit actor and identifiers.
namespace tormel::api {

// Raised where an operation must act on the Node that runs this daemon.
inline constexpr ErrorClass ErrNotLocal{"the operation acts on this host"};

inline constexpr size_t kMaxJSONBody = 1 << 20;

// The body of every failure.
struct APIError {
  std::string Code;
  std::string Message;
  std::vector<domain::Problem> Problems;

  void Describe(json::Form& form);
};

// JSON text safe to embed in HTML: <, > and & inside strings become \u escapes.
std::string EscapeForHTML(std::string_view json);

// Content-Type application/json and the status; then the value, if any, and a newline.
void WriteJSON(http::ResponseWriter& response, int status);
void WriteJSONText(http::ResponseWriter& response, int status, std::string_view encoded);
template <class T>
void WriteJSON(http::ResponseWriter& response, int status, const T& value) {
  WriteJSONText(response, status, json::Encode(value));
}

void WriteError(http::ResponseWriter& response, int status, std::string_view code,
                std::string_view message);

struct ErrorAnswer {
  int status;
  std::string code;
};
// The status and code of an error, by the first class in the fixed order that it holds.
ErrorAnswer AnswerFor(const Error& error);
void WriteDomainError(http::ResponseWriter& response, const Error& error);

// "unknown field "x"" extended with where the member was and which keys are accepted there.
std::string ExplainDecode(std::string_view message, std::string_view body, const json::Shape& shape);

// Reads the first JSON value of a body of at most 1 MiB. Member names match the form's keys
// exactly or, failing that, regardless of case; other members are refused. On failure the
// request has been answered 400 "malformed" and the handler must return.
bool DecodeValue(http::ResponseWriter& response, http::Request& request, const json::Shape& shape,
                 const std::function<Status(const json::Value&)>& read);
template <class T>
bool Decode(http::ResponseWriter& response, http::Request& request, T& target) {
  return DecodeValue(response, request, json::ShapeFor<T>(),
                     [&](const json::Value& value) -> Status {
                       target = TRY(json::FromValue<T>(value, json::UnknownKeys::kRefuse));
                       return {};
                     });
}

// The host part of "host:port", or the whole text when it has no port.
std::string HostOnly(std::string_view address);

// The audit actor that identification stored with the request, else "anonymous@<address>".
std::string ActorOf(const http::Request& request);

// A name safe for an audit actor or subject: control characters become "?", invalid UTF-8 the
// replacement character, and it stops at 64 bytes.
std::string AuditName(std::string_view name);

// Accepts a caller's id or makes one with `prefix`. `lookup` answers success when an object of
// that id exists and store::ErrNotFound when none does.
Result<std::string> ClaimID(std::string_view requested, std::string_view prefix,
                            const std::function<Status(const std::string&)>& lookup);

// Appends an audit event; a failure is logged and never fails the request.
class Auditor {
 public:
  Auditor(const store::AuditLog* log, Logger logger) : log_(log), logger_(std::move(logger)) {}

  void AuditKind(const Context& ctx, std::string_view actor, std::string_view action,
                 std::string_view subject_kind, std::string_view subject_id,
                 std::string_view outcome, std::string_view detail) const;
  // Of the subject kind "session".
  void Audit(const Context& ctx, std::string_view actor, std::string_view action,
             std::string_view subject_id, std::string_view outcome,
             std::string_view detail) const;

 private:
  const store::AuditLog* log_;
  Logger logger_;
};

}  // namespace tormel::api
