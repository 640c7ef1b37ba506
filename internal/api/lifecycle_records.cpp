/*
 * Serves audit events, logs, device output, decks, metrics and consoles, and generates SSH key
 * pairs. AddRecordHandlers registers the routes in stages, according to whether the server has a
 * database and a manager, and its closures share one Records object that holds only the Server
 * reference. Handlers fetch from the audit log, the runtime store or the manager and wrap the
 * result in a reply struct. DeclaresLength decides for both handler files whether an optional body
 * is read, and CollapseInvalidUTF8 makes raw device bytes fit for a JSON string.
 */
#include "internal/api/lifecycle_records.h"

#include <algorithm>

#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "internal/sshkey/sshkey.h"
#include "internal/store/audit_log.h"
#include "internal/store/errors.h"
#include "internal/store/runtime_store.h"
#include "pkg/base/text.h"

// What an Execution Space has produced, and the small services around it: audit trails, the
// engine's log, unit-record output and decks, metrics, consoles and SSH key pairs.
namespace tormel::api {
namespace {

// 1 << 20 is 1,048,576. No query parameter changes it, so a client reads longer output by asking
// again with another offset.
constexpr int64_t kOutputWindow = 1 << 20;

struct AuditReply {
  std::vector<store::AuditEvent> Events;
  void Describe(json::Form& form) { form.Field("events", Events); }
};

struct LogReply {
  std::vector<std::string> Lines;
  bool Truncated = false;
  void Describe(json::Form& form) {
    form.Field("lines", Lines);
    form.Field("truncated", Truncated);
  }
};

// Size is passed on from the manager's window and is not the length of Text, which can differ once
// invalid bytes have been replaced.
struct OutputReply {
  std::string Text;
  uint64_t Size = 0;
  void Describe(json::Form& form) {
    form.Field("text", Text);
    form.Field("size", Size);
  }
};

struct DeckBody {
  std::string Deck;
  void Describe(json::Form& form) { form.Field("deck", Deck); }
};

struct DeckReply {
  int64_t Cards = 0;
  void Describe(json::Form& form) { form.Field("cards", Cards); }
};

struct ConsolesReply {
  std::vector<runtime::ConsoleView> Consoles;
  void Describe(json::Form& form) { form.Field("consoles", Consoles); }
};

struct KeyBody {
  std::string Comment;
  void Describe(json::Form& form) { form.Field("comment", Comment); }
};

// The first value of a numeric query parameter; one that is not a decimal integer counts as 0.
int64_t NumberParameter(const http::Request& request, std::string_view name) {
  // A missing parameter gives 0 as well, so a caller that must tell "absent" from "0" has to ask
  // HasParameter first.
  return ParseInt<int64_t>(request.QueryValue(name)).value_or(0);
}

// Looks at names only: "offset=5", "offset=" and a bare "offset" all count as present, because
// find then yields npos and substr keeps the whole pair. Names are decoded before the comparison,
// so "off%73et=5" matches too.
bool HasParameter(const http::Request& request, std::string_view name) {
  for (std::string_view pair : Split(request.raw_query(), '&')) {
    const std::string_view key = pair.substr(0, pair.find('='));
    if (http::PercentDecode(key, true) == name) return true;
  }
  return false;
}

// Control characters of both ranges, C0 with DEL and C1: a line feed would split an
// authorized-keys line in two.
bool HasAnyControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = DecodeRune(text);
    // Compares code points, not bytes: U+00C5 is encoded as C3 85, and a bytewise test would take
    // its second byte for a C1 control character.
    if (rune.code < 0x20 || (rune.code >= 0x7f && rune.code <= 0x9f)) return true;
    // The loop relies on a length of at least one for invalid bytes too; a zero would keep it from
    // ending.
    text.remove_prefix(rune.length);
  }
  return false;
}

// A card is a line; a lone carriage return stays part of its card.
std::string Cards(std::string_view deck) {
  // "A\r\nB" becomes "A\nB\n". Since the text then ends in a line feed, the number of line feeds
  // equals the number of cards, which Deck counts on.
  std::string text = ReplaceAll(deck, "\r\n", "\n");
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

class Records {
 public:
  explicit Records(Server& server) : server_(server) {}

  // of_one selects between the trail of the Execution Space named in the path and the general
  // audit log, whose route has no use for an id.
  void Audit(http::ResponseWriter& response, http::Request& request, bool of_one) {
    Result<std::vector<store::AuditEvent>> events =
        store::AuditLog(*server_.database())
            .ListAudit(request.context(), of_one ? request.PathValue("id") : "",
                       NumberParameter(request, "limit"));
    if (!events.ok()) return WriteDomainError(response, events.error());
    WriteJSON(response, 200, AuditReply{std::move(*events)});
  }

  void Log(http::ResponseWriter& response, http::Request& request) {
    Result<runtime::LogTail> tail = server_.manager()->ExecutionSpaceLog(
        request.PathValue("id"), NumberParameter(request, "lines"));
    if (!tail.ok()) return WriteDomainError(response, tail.error());
    WriteJSON(response, 200, LogReply{std::move(tail->Lines), tail->Truncated});
  }

  void Output(http::ResponseWriter& response, http::Request& request) {
    // Without the parameter the manager gets -1, which keeps that case apart from an explicit 0. A
    // value that is present but not a number, as in "offset=abc", becomes 0 and not -1.
    const int64_t offset = HasParameter(request, "offset") ? NumberParameter(request, "offset") : -1;
    Result<runtime::UnitRecordWindow> window = server_.manager()->UnitRecordOutput(
        request.context(), request.PathValue("id"), request.PathValue("device"), offset,
        kOutputWindow);
    if (!window.ok()) return WriteUnitRecordError(response, window.error());
    // Device output may hold any bytes, while a JSON string must be valid Unicode.
    WriteJSON(response, 200, OutputReply{CollapseInvalidUTF8(window->Bytes), window->Size});
  }

  void Deck(http::ResponseWriter& response, http::Request& request) {
    DeckBody body;
    if (!Decode(response, request, body)) return;
    // Trimming serves only this test. The deck is submitted untrimmed, so leading blanks and blank
    // cards within it are kept.
    if (Trim(body.Deck).empty()) {
      return WriteError(response, 422, "empty_deck", "there are no cards in the deck");
    }
    const std::string cards = Cards(body.Deck);
    if (const Status submitted =
            server_.manager()->SubmitDeck(request.context(), ActorOf(request),
                                          request.PathValue("id"), request.PathValue("device"),
                                          cards);
        !submitted.ok()) {
      return WriteUnitRecordError(response, submitted.error());
    }
    // Counts the same normalised text that was submitted: "A\r\nB" is reported as 2 cards.
    WriteJSON(response, 202, DeckReply{std::ranges::count(cards, '\n')});
  }

  void Metrics(http::ResponseWriter& response, http::Request& request) {
    const std::string id = request.PathValue("id");
    Result<domain::Runtime> record =
        store::RuntimeStore(*server_.database()).GetRuntime(request.context(), id);
    if (!record.ok()) {
      // A missing runtime record is an expected state, not an error: it is answered with 200 and
      // default metrics that carry a note. Other store errors are still reported as errors.
      if (!record.error().Is(store::ErrNotFound)) {
        return WriteDomainError(response, record.error());
      }
      runtime::Metrics never;
      never.Note = "the Execution Space has never been activated";
      return WriteJSON(response, 200, never);
    }
    // Measuring yields no Result to check, so from here on the reply is 200.
    WriteJSON(response, 200, server_.manager()->MeasureExecutionSpace(request.context(), id));
  }

  void Console(http::ResponseWriter& response, http::Request& request) {
    Result<runtime::Console> console =
        server_.manager()->Console(request.context(), request.PathValue("id"));
    if (!console.ok()) return WriteDomainError(response, console.error());
    WriteJSON(response, 200, *console);
  }

  void Consoles(http::ResponseWriter& response, http::Request& request) {
    Result<std::vector<runtime::ConsoleView>> consoles =
        server_.manager()->Consoles(request.context(), request.PathValue("id"));
    if (!consoles.ok()) return WriteDomainError(response, consoles.error());
    WriteJSON(response, 200, ConsolesReply{std::move(*consoles)});
  }

  void GenerateKey(http::ResponseWriter& response, http::Request& request) {
    KeyBody body;
    // The steps below keep an order: the comment is checked before a key is made, and the audit
    // event is written only for a pair that exists, ahead of the reply.
    if (!DecodeOptional(response, request, body)) return;
    // The comment ends up in an authorized-keys line, which guest initialisation refuses when
    // it breaks, and in the audit log.
    if (HasAnyControlCharacter(body.Comment)) {
      return WriteJSON(response, 400,
                       APIError{"invalid",
                                "the key comment must not hold control characters such as a line "
                                "feed",
                                {{"comment", "must not contain control characters"}}});
    }
    Result<sshkey::Pair> pair = sshkey::Generate(body.Comment);
    if (!pair.ok()) return WriteDomainError(response, pair.error());
    // Generate receives the comment as sent, perhaps empty; this substitution gives the audit
    // event the default name in that case.
    const std::string comment =
        body.Comment.empty() ? std::string(sshkey::kDefaultComment) : body.Comment;
    // Records the comment alone; the key pair itself goes only into the reply.
    server_.auditor().AuditKind(request.context(), ActorOf(request), "generate-ssh-key",
                                "ssh-key", AuditName(comment), store::kOutcomeSuccess, "");
    WriteJSON(response, 200, *pair);
  }

 private:
  // Shared by Output and Deck, the two routes that name a device, so that an unknown one gives the
  // same 404 code in both.
  static void WriteUnitRecordError(http::ResponseWriter& response, const Error& error) {
    if (error.Is(runtime::ErrNoSuchUnitRecord)) {
      return WriteError(response, 404, "no_such_device", error.message());
    }
    WriteDomainError(response, error);
  }

  Server& server_;
};

}  // namespace

bool DeclaresLength(const http::Request& request) {
  // A missing or unparsable header yields no value and counts as no body, just as "0" does; "12"
  // counts as one.
  const std::optional<uint64_t> length =
      ParseInt<uint64_t>(request.headers().Get("Content-Length"));
  return length && *length > 0;
}

// The bytes 'a' FF FE 'b' become 'a', one U+FFFD, 'b', while FF 'a' FE gives two marks because a
// valid character ends the run.
std::string CollapseInvalidUTF8(std::string_view bytes) {
  std::string text;
  // A starting size, not a limit: a lone invalid byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  bool in_run = false;
  while (!bytes.empty()) {
    const Rune rune = DecodeRune(bytes);
    if (rune.valid) {
      text.append(bytes.substr(0, rune.length));
    } else if (!in_run) {
      text += "\ufffd";
    }
    // Set after the test above, which needs to know about the previous rune; setting it earlier
    // would drop every mark.
    in_run = !rune.valid;
    bytes.remove_prefix(rune.length);
  }
  return text;
}

void AddRecordHandlers(Server& server, HandlerMap& handlers) {
  auto records = std::make_shared<Records>(server);
  using W = http::ResponseWriter;
  using R = http::Request;
  auto add = [&](const char* name, void (*handle)(Records&, W&, R&)) {
    handlers[name] = [records, handle](W& response, R& request) {
      handle(*records, response, request);
    };
  };
  // Needs neither database nor manager, so it is registered before the first return.
  add("generateSSHKey", [](Records& r, W& w, R& q) { r.GenerateKey(w, q); });
  // A server made without the database or the runtime leaves the rest unimplemented.
  if (!server.database()) return;
  add("executionSpaceAudit", [](Records& r, W& w, R& q) { r.Audit(w, q, true); });
  add("auditLog", [](Records& r, W& w, R& q) { r.Audit(w, q, false); });
  // The audit routes above need only the database. A new route that uses the manager belongs below
  // this line, as its handler dereferences the pointer unchecked.
  if (!server.manager()) return;
  add("executionSpaceLog", [](Records& r, W& w, R& q) { r.Log(w, q); });
  add("unitRecordOutput", [](Records& r, W& w, R& q) { r.Output(w, q); });
  add("submitDeck", [](Records& r, W& w, R& q) { r.Deck(w, q); });
  add("executionSpaceMetrics", [](Records& r, W& w, R& q) { r.Metrics(w, q); });
  add("console", [](Records& r, W& w, R& q) { r.Console(w, q); });
  add("listConsoles", [](Records& r, W& w, R& q) { r.Consoles(w, q); });
}

}  // namespace tormel::api
