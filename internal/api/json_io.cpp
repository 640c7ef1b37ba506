/*
 * Turns handler results and failures into JSON answers, and request bodies into values. Failures
 * of operations pass through WriteDomainError, which lets AnswerFor pick the status and code from
 * the classes the error holds. Bodies pass through DecodeValue, which folds the letter case of
 * keys, hands the value to a strict reader and, on refusal, lets ExplainDecode search the raw body
 * for the offending member. The remaining functions prepare names and ids, and write audit entries
 * whose failure does not reach the caller.
 */
#include "internal/api/json_io.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "internal/api/listener.h"
#include "internal/runtime/engines.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/move_gate.h"
#include "internal/runtime/process_identity.h"
#include "internal/runtime/volumes.h"
#include "internal/store/audit_log.h"
#include "internal/store/errors.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/domain/lock.h"
#include "pkg/extension/callers.h"
#include "pkg/extension/hooks.h"

namespace tormel::api {
namespace {

// The second class is null where one class is enough; AnswerFor tests it before use.
struct Row {
  const ErrorClass* first;
  const ErrorClass* second;
  int status;
  std::string_view code;
};

// In order; the first row whose class the error holds decides. Validation (row 2) is tested
// by type between the first two rows.
const Row kRows[] = {
    {&domain::ErrLocked, nullptr, 409, "locked"},
    {&extension::ErrUnsupported, nullptr, 422, "unsupported"},
    {&ErrNotLocal, nullptr, 409, "node_not_local"},
    {&store::ErrNotFound, nullptr, 404, "not_found"},
    {&store::ErrAlreadyActive, nullptr, 409, "already_active"},
    {&store::ErrConflict, nullptr, 409, "conflict"},
    {&runtime::ErrNeedsConfirmation, nullptr, 428, "confirmation_required"},
    {&runtime::ErrNotActive, nullptr, 409, "not_active"},
    {&runtime::ErrNotAMoveOrder, nullptr, 400, "refused"},
    {&runtime::ErrNoRoom, nullptr, 507, "no_space"},
    {&runtime::ErrVolumeAttached, &runtime::ErrVolumeAttachedActive, 409, "in_use"},
    {&runtime::ErrVolumeExists, nullptr, 409, "exists"},
    {&runtime::ErrConsoleEndpointInUse, nullptr, 409, "endpoint_in_use"},
    {&runtime::ErrNotOwned, nullptr, 409, "not_owned"},
};

// Gives member names the letter case of the key they match, where no member has that key
// exactly, so that the strict reader finds them.
void FoldKeys(json::Value& value, const json::Shape& shape) {
  if (shape.kind == json::Shape::Kind::kList && value.is_array()) {
    for (json::Value& item : value) FoldKeys(item, shape.item());
    return;
  }
  // Other kinds, maps among them, are left as they are: a map's keys are data, not declared names.
  if (shape.kind != json::Shape::Kind::kRecord || !value.is_object()) return;
  json::Value folded = json::Value::object();
  for (auto& [key, member] : value.items()) {
    std::string name = key;
    if (!shape.Find(key)) {
      for (const json::Shape::Member& declared : shape.members) {
        // A key is not folded onto one that is also present. In {"name":1,"NAME":2}, "NAME" keeps
        // its spelling and the strict reader refuses it as unknown.
        if (ToLower(declared.key) == ToLower(key) && !value.contains(declared.key)) {
          name = declared.key;
          break;
        }
      }
    }
    // Looked up by the folded name, so the members below a miscased key are folded too.
    if (const json::Shape::Member* declared = shape.Find(name)) FoldKeys(member, declared->shape());
    folded[name] = std::move(member);
  }
  value = std::move(folded);
}

// The set sorts the keys, so the list in the error message has a stable order.
std::vector<std::string> KeysOf(const json::Shape& shape) {
  std::set<std::string> keys;
  for (const json::Shape::Member& member : shape.members) keys.insert(member.key);
  return {keys.begin(), keys.end()};
}

struct Found {
  std::string place;
  std::vector<std::string> accepted;
};

std::optional<Found> Search(const json::Shape& shape, const json::Value& value,
                            const std::string& name, const std::string& place) {
  if (shape.kind == json::Shape::Kind::kRecord && value.is_object()) {
    // A record is checked before its members, so the outermost place on a path wins. The place is
    // a dotted path such as "devices[]", and empty at the top level.
    if (value.contains(name) && !shape.Find(name)) return Found{place, KeysOf(shape)};
    for (const auto& [key, member] : value.items()) {
      const json::Shape::Member* declared = shape.Find(key);
      // An undeclared key has no shape to descend with. As the search runs on the body before
      // folding, a place below "Devices" is not found when the declared key is "devices".
      if (!declared) continue;
      if (auto found =
              Search(declared->shape(), member, name, place.empty() ? key : place + "." + key)) {
        return found;
      }
    }
    return std::nullopt;
  }
  if (shape.kind == json::Shape::Kind::kList && value.is_array()) {
    for (const json::Value& item : value) {
      if (auto found = Search(shape.item(), item, name, place + "[]")) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

void APIError::Describe(json::Form& form) {
  form.Field("code", Code);
  form.Field("message", Message);
  form.OmitEmpty("problems", Problems);
}

std::string EscapeForHTML(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // In JSON these three characters can occur only inside strings, so replacing them throughout the
  // text keeps it valid and its values unchanged.
  for (char c : text) {
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void WriteJSON(http::ResponseWriter& response, int status) {
  // Set before the status is written, since the header goes out with it.
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(status);
}

void WriteJSONText(http::ResponseWriter& response, int status, std::string_view encoded) {
  WriteJSON(response, status);
  // The status has gone out; a client that is gone cannot be told more.
  if (const Status sent = response.Write(EscapeForHTML(encoded) + "\n"); !sent.ok()) return;
}

void WriteError(http::ResponseWriter& response, int status, std::string_view code,
                std::string_view message) {
  WriteJSON(response, status, APIError{std::string(code), std::string(message), {}});
}

ErrorAnswer AnswerFor(const Error& error) {
  // Locked comes before validation: an error that holds both answers 409 "locked", not 400. The
  // table is consulted after these two, and an error that matches nothing in it becomes a 500.
  if (error.Is(domain::ErrLocked)) return {409, "locked"};
  if (error.As<domain::ValidationError>()) return {400, "invalid"};
  for (const Row& row : kRows) {
    if (error.Is(*row.first) || (row.second && error.Is(*row.second))) {
      return {row.status, std::string(row.code)};
    }
  }
  return {500, "internal"};
}

void WriteDomainError(http::ResponseWriter& response, const Error& error) {
  const ErrorAnswer answer = AnswerFor(error);
  APIError body{answer.code, error.message(), {}};
  // This code arises only where AnswerFor found a ValidationError, so the pointer below is not
  // null. The fixed message stands in for the error's text, and the sorted problems carry the
  // detail.
  if (answer.code == "invalid") {
    body.Message = "the definition is not valid";
    body.Problems = error.As<domain::ValidationError>()->Problems;
    domain::SortProblems(body.Problems);
  }
  WriteJSON(response, answer.status, body);
}

std::string ExplainDecode(std::string_view message, std::string_view body,
                          const json::Shape& shape) {
  static const std::regex kUnknown("unknown field \"([^\"]+)\"");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(message.begin(), message.end(), match, kUnknown)) {
    return std::string(message);
  }
  // Parse takes the body as a whole, while DecodeValue stops after the first value. With text
  // after that value, the message goes out without a place.
  Result<json::Value> whole = json::Parse(body);
  if (!whole.ok()) return std::string(message);
  std::optional<Found> found = Search(shape, *whole, match[1].str(), "");
  if (!found || found->accepted.empty()) return std::string(message);
  std::string explained(message);
  if (!found->place.empty()) explained += " in " + found->place;
  return explained + "; accepted here: " + Join(found->accepted, ", ");
}

bool DecodeValue(http::ResponseWriter& response, http::Request& request, const json::Shape& shape,
                 const std::function<Status(const json::Value&)>& read) {
  // The limit must be set before the body is read, or it would not bound this read.
  request.SetBodyLimit(kMaxJSONBody);
  Result<std::string> body = request.ReadWholeBody();
  if (!body.ok()) {
    WriteError(response, 400, "malformed", body.error().message());
    return false;
  }
  // The first value only: what follows it is not looked at.
  json::Value value;
  try {
    std::istringstream in(*body);
    in >> value;
  } catch (const std::exception& failure) {
    WriteError(response, 400, "malformed", fmt::format("json: {}", failure.what()));
    return false;
  }
  // Must precede the read, which accepts only exact keys.
  FoldKeys(value, shape);
  if (const Status read_status = read(value); !read_status.ok()) {
    WriteError(response, 400, "malformed",
               ExplainDecode(read_status.error().message(), *body, shape));
    return false;
  }
  return true;
}

std::string HostOnly(std::string_view address) {
  // "[2001:db8::1]:5555" gives "2001:db8::1", without the brackets; "unix" has no port and comes
  // back whole.
  Result<std::pair<std::string, std::string>> parts = SplitHostPort(address);
  return parts.ok() ? parts->first : std::string(address);
}

std::string ActorOf(const http::Request& request) {
  const auto* identity = request.context().Value<extension::RequestIdentity>();
  // AuthMW stores an empty actor for an unidentified caller on a public route, so the identity
  // being present is not enough.
  if (identity && !identity->Actor.empty()) return identity->Actor;
  return "anonymous@" + HostOnly(request.peer());
}

std::string AuditName(std::string_view name) {
  std::string out;
  size_t i = 0;
  // The size is tested before a character is added and characters are not split, so the last one
  // can carry the result past 64: 63 bytes and a two-byte character make 65.
  while (i < name.size() && out.size() < 64) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // The lead byte tells the length. Zero marks a byte that cannot start a character, such as a
    // stray continuation byte.
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
      uint32_t code = byte & (0x7F >> length);
      // For C3 A9 the lead byte leaves 3, and 3 << 6 | 0x29 gives 0xE9.
      for (size_t k = 1; k < length; ++k) code = code << 6 | (name[i + k] & 0x3F);
      // The smallest code each length may hold, indexed by length. C0 AF decodes to 0x2F, below
      // 0x80, and is rejected as overlong.
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a bad lead byte is kept.
      ++i;
      continue;
    }
    if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      out += '?';
    } else {
      out.append(name.substr(i, length));
    }
    i += length;
  }
  return out;
}

Result<std::string> ClaimID(std::string_view requested, std::string_view prefix,
                            const std::function<Status(const std::string&)>& lookup) {
  if (requested.empty()) return NewID(prefix);
  // One letter and 2 to 62 more characters make the 3 to 63 that the message names.
  static const std::regex kID("^[a-z][a-z0-9-]{2,62}$");
  const std::string id(requested);
  if (!std::regex_match(id, kID)) {
    domain::ValidationError invalid;
    invalid.Add("id", "must be a lowercase identifier of 3 to 63 letters, digits and hyphens");
    return invalid.OrNil().error();
  }
  const Status found = lookup(id);
  // The lookup reads in reverse: not found means the id is free, success means it is taken, and
  // another error is passed on.
  if (found.Is(store::ErrNotFound)) return id;
  if (!found.ok()) return found.error();
  return Errorf("{}: {} already exists", store::ErrConflict, id);
}

void Auditor::AuditKind(const Context& ctx, std::string_view actor, std::string_view action,
                        std::string_view subject_kind, std::string_view subject_id,
                        std::string_view outcome, std::string_view detail) const {
  // Without a log, auditing is silently off.
  if (!log_) return;
  store::AuditEvent event;
  event.Actor = actor;
  event.Action = action;
  event.SubjectKind = subject_kind;
  event.SubjectID = subject_id;
  event.Outcome = outcome;
  event.Detail = detail;
  if (const Status appended = log_->AppendAudit(ctx, event); !appended.ok()) {
    logger_.Error("writing the audit log", "action", action, "error", appended.error());
  }
}

void Auditor::Audit(const Context& ctx, std::string_view actor, std::string_view action,
                    std::string_view subject_id, std::string_view outcome,
                    std::string_view detail) const {
  AuditKind(ctx, actor, action, "session", subject_id, outcome, detail);
}

}  // namespace tormel::api
