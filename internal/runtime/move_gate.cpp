/*
 * Decides whether a QMP command may be passed on during a move, by way of a fixed table.
 * CheckMoveOrder looks the command up by its exact name and hands the arguments to the check that
 * the table pairs with it. A command that is not in the table is refused, so a new one needs an
 * entry and a fitting check. The checks that deal with socket paths all end in Inside, which
 * compares them with the move directory.
 */
#include "internal/runtime/move_gate.h"

#include <algorithm>
#include <array>

#include "pkg/base/json.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

using json::Value;

constexpr std::array kCapabilities = {"auto-converge", "events", "pause-before-switchover",
                                      "zero-blocks", "xbzrle"};
constexpr std::array kParameters = {"max-bandwidth",          "downtime-limit",
                                    "max-cpu-throttle",       "cpu-throttle-initial",
                                    "cpu-throttle-increment", "avail-switchover-bandwidth"};

bool Listed(const auto& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

// Null when there is no such member, or no object.
const Value& Member(const Value& object, const char* key) {
  // The shared null outlives the call, so a reference to it can be returned and lookups can be
  // chained without testing each step.
  static const Value absent;
  const auto member = object.find(key);
  return member == object.end() ? absent : *member;
}

// Empty when the member is not text.
std::string TextMember(const Value& object, const char* key) {
  const Value& member = Member(object, key);
  return member.is_string() ? member.get<std::string>() : "";
}

Status Inside(std::string_view dir, std::string_view path) {
  // The engine would stop reading at a NUL, and what is left might be "..".
  const bool clean = path.starts_with('/') && path == CleanPath(path) && !HasControlCharacter(path);
  if (clean && path != dir && PathWithin(path, dir)) return {};
  return Errorf("{} is not in the Execution Space's own directory", Quote(path));
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // At the end of the text fewer than two digits may be left: "%2" does not decode, and a lone
    // "%" decodes to nothing, hence the test for empty. The loop's own step adds to the 2 below,
    // which passes over three characters in all.
    const auto byte = HexDecode(text.substr(i + 1, 2));
    if (!byte || byte->empty()) return std::nullopt;
    decoded += AsText(*byte);
    i += 2;
  }
  return decoded;
}

// The decoded values of the "socket" parameter, or nothing when `url` is no nbd+unix URL.
std::optional<std::vector<std::string>> NBDSockets(std::string_view url) {
  if (!ToLower(url).starts_with("nbd+unix:") || HasControlCharacter(url)) return std::nullopt;
  // The fragment goes first, so that it does not become part of the last parameter's value.
  url = url.substr(0, url.find('#'));
  const size_t query = url.find('?');
  std::vector<std::string> sockets;
  // An nbd+unix URL without a query is still valid and gives an empty list, which Mirror tells
  // apart from nothing.
  if (query == url.npos) return sockets;
  for (std::string_view parameter : Split(url.substr(query + 1), '&')) {
    const size_t equals = parameter.find('=');
    // Names are decoded like values, because "%73ocket" is "socket" too.
    const auto name = PercentDecode(parameter.substr(0, equals));
    const auto value = PercentDecode(equals == parameter.npos ? "" : parameter.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    if (*name == "socket") sockets.push_back(*value);
  }
  return sockets;
}

Status NoArgs(std::string_view, const Value& arguments) {
  return arguments.empty() ? Status() : Error("takes no arguments");
}

Status AnyArgs(std::string_view, const Value&) { return {}; }

Status KnownCapabilities(std::string_view, const Value& arguments) {
  const Value& capabilities = Member(arguments, "capabilities");
  // Without a list there is no capability to refuse, so the order passes.
  if (!capabilities.is_array()) return {};
  for (const Value& element : capabilities) {
    const std::string name = TextMember(element, "capability");
    if (Listed(kCapabilities, name)) continue;
    // An element without a readable name is shown as JSON: the bare string "events" is no object
    // and is reported as "capability null".
    return Errorf("capability {}", name.empty() ? json::Dump(Member(element, "capability")) : name);
  }
  return {};
}

Status KnownParameters(std::string_view, const Value& arguments) {
  for (const auto& parameter : arguments.items()) {
    if (!Listed(kParameters, parameter.key())) return Errorf("parameter {}", parameter.key());
  }
  return {};
}

Status UnixURI(std::string_view dir, const Value& arguments) {
  constexpr std::string_view kScheme = "unix:";
  const std::string uri = TextMember(arguments, "uri");
  // A uri that is missing or is not text reads as empty and is refused here as well.
  if (!uri.starts_with(kScheme)) return Error("the stream goes through a unix socket");
  // The other way to name a stream, which would go round the check of the uri.
  if (arguments.contains("channels")) return Error("the stream goes through a unix socket");
  return Inside(dir, uri.substr(kScheme.size()));
}

// Either {type, path} or {type, data: {path}}. Any further member, such as "abstract", could move
// the socket away from the path that was checked.
Status NBDServer(std::string_view dir, const Value& arguments) {
  const Value& address = Member(arguments, "addr");
  const Value& data = Member(address, "data");
  const Value& holder = data.is_object() ? data : address;
  const size_t members = address.size() + (data.is_object() ? data.size() : 0);
  // Counts the members that are expected and compares the sum with those present. {type, data:
  // {path}} has 2 + 1 = 3, and 1 + 1 + 1 are known. An "abstract" inside data makes it 4 against
  // 3, and so does a second path beside data. A missing path passes this count and is refused by
  // Inside as an empty one.
  const size_t known = 1 + data.is_object() + holder.contains("path");
  if (TextMember(address, "type") != "unix" || members != known) {
    return Error("an NBD server listens on a unix socket");
  }
  return Inside(dir, TextMember(holder, "path"));
}

Status NBDExport(std::string_view, const Value& arguments) {
  return TextMember(arguments, "type") == "nbd" ? Status() : Error("only an NBD export");
}

Status Mirror(std::string_view dir, const Value& arguments) {
  auto sockets = NBDSockets(TextMember(arguments, "target"));
  if (!sockets) return Error("a disk is mirrored to an NBD export on a unix socket");
  // Without this the loop would have nothing to check and a URL that names no socket would pass.
  if (sockets->empty()) sockets->emplace_back();
  // All of them: URL readers disagree on which of several values counts.
  for (const std::string& socket : *sockets) TRY(Inside(dir, socket));
  if (TextMember(arguments, "mode") != "existing") return Error("into an existing export only");
  return {};
}

// The checks share one signature so that the table can hold them, which is why some leave the
// directory or the arguments unused.
struct MoveCommand {
  std::string_view name;
  Status (*check)(std::string_view dir, const Value& arguments);
};

constexpr MoveCommand kMigrationCommands[] = {
    {"query-status", NoArgs},
    {"query-block", NoArgs},
    {"query-block-jobs", NoArgs},
    {"query-migrate", NoArgs},
    {"cont", NoArgs},
    {"stop", NoArgs},
    {"announce-self", AnyArgs},
    {"migrate-cancel", NoArgs},
    {"nbd-server-stop", NoArgs},
    {"migrate-set-capabilities", KnownCapabilities},
    {"migrate-set-parameters", KnownParameters},
    {"migrate", UnixURI},
    {"migrate-incoming", UnixURI},
    {"nbd-server-start", NBDServer},
    {"block-export-add", NBDExport},
    {"block-export-del", AnyArgs},
    {"drive-mirror", Mirror},
    {"block-job-cancel", AnyArgs},
    {"block-job-complete", AnyArgs},
};

}  // namespace

Status CheckMoveOrder(std::string_view move_dir, std::string_view command, const Value& arguments) {
  const MoveCommand* allowed = std::ranges::find(kMigrationCommands, command, &MoveCommand::name);
  if (allowed == std::end(kMigrationCommands)) return Error(std::string(command));
  // The command is put in front of the check's reason, whereas a command missing from the table is
  // reported by its name alone.
  return allowed->check(move_dir, arguments).Wrap("{}", command);
}

}  // namespace tormel::runtime
