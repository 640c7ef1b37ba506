/*
 * Turns a command line into a request to the TORMEL API, or into work on a local volume image, and
 * prints the outcome. Main reads the flags and the environment, wraps a Client in a Program and
 * passes the remaining words to Run. Run translates resource and verb into a command name,
 * separates the switch words, checks the arguments and calls the handler from Commands. Results go
 * to standard output, while prompts, progress and errors go to standard error, so the output can
 * be piped.
 */
#include "cmd/tormel/cli.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "cmd/tormel/reindent.h"
#include "pkg/base/file.h"
#include "pkg/base/flags.h"
#include "pkg/base/text.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/info.h"

namespace tormel::cli {
namespace {

// Fixed text that is not derived from the tables below: a new verb has to be added here as well as
// to kResources and Commands.
constexpr char kUsage[] =
    "tormel - TORMEL command line client\n"
    "\n"
    "Usage:\n"
    "  tormel [flags] <resource> <verb> [arguments]\n"
    "\n"
    "Execution Spaces:\n"
    "  tormel execution-space list <node-id>\n"
    "  tormel execution-space create <node-id> <file.json>\n"
    "  tormel execution-space suggested <node-id>   a definition to start from\n"
    "  tormel execution-space clone <id> <file.json>  {\"name\", \"volumes\": {...}}\n"
    "  tormel execution-space validate <node-id> <file.json>\n"
    "  tormel execution-space show <id>\n"
    "  tormel execution-space delete <id>\n"
    "  tormel execution-space command-line <id>\n"
    "  tormel execution-space console <id>\n"
    "  tormel execution-space audit <id>\n"
    "\n"
    "  tormel execution-space start <id>        start the process, stopped\n"
    "  tormel execution-space load <id>         perform the System Load\n"
    "  tormel execution-space reset <id>\n"
    "  tormel execution-space stop <id>         ask the guest to shut down\n"
    "  tormel execution-space force-stop <id>   stop now, discarding unwritten data\n"
    "  tormel execution-space deactivate <id>\n"
    "\n"
    "Volumes, on this machine - no daemon is asked:\n"
    "  tormel volume info <file>                what a CKD or compressed CKD image is\n"
    "  tormel volume convert <from> <to>        a CKD image to a compressed one (CCKD),\n"
    "                                           or a compressed one to a CKD image\n"
    "\n"
    "Nodes:\n"
    "  tormel node list\n"
    "  tormel node create <file.json>\n"
    "  tormel node show <id>\n"
    "  tormel node status <id>\n"
    "\n"
    "Other:\n"
    "  health                         check the daemon is answering\n"
    "  reconcile                      re-read observed state now\n"
    "  watch                          follow state changes\n"
    "\n"
    "Flags:\n"
    "  -api <url>     TORMEL API base URL (env TORMEL_API)\n"
    "  -token <tok>   bearer token       (env TORMEL_TOKEN)\n"
    "                 Every local user can read a -token from the process list:\n"
    "                 set TORMEL_TOKEN instead.\n"
    "  -ca <file>     PEM certificate to trust over https, such as the daemon's own;\n"
    "                 without it the system's trusted authorities\n";

// Maps a resource and a verb to a command name, which must be a key in Commands. A first word that
// is not a resource is looked up in Commands directly, which is how health and watch work. The
// word execution-space is both a resource and a command name; Run tries resources first, so that
// command is reached only through the verb show.
const std::map<std::string, std::map<std::string, std::string>> kResources = {
    {"execution-space",
     {{"list", "execution-spaces"},
      {"create", "execution-space-create"},
      {"suggested", "execution-space-suggested"},
      {"clone", "execution-space-clone"},
      {"validate", "execution-space-validate"},
      {"show", "execution-space"},
      {"delete", "delete"},
      {"command-line", "command-line"},
      {"console", "console"},
      {"audit", "audit"},
      {"start", "activate"},
      {"load", "load"},
      {"reset", "reset"},
      {"stop", "shutdown"},
      {"force-stop", "force-stop"},
      {"deactivate", "deactivate"}}},
    {"volume", {{"info", "volume-info"}, {"convert", "volume-convert"}}},
    {"node",
     {{"list", "systems"}, {"create", "system-create"}, {"show", "system"}, {"status", "status"}}},
};

// The words that count wherever they stand among a command's arguments.
constexpr std::string_view kForce = "--force";
constexpr std::string_view kAct = "--act";

// Only force-stop and deactivate read force, and only reconcile reads act. The other commands
// accept the switches and ignore them.
struct Arguments {
  std::vector<std::string> words;  // Without the switch words.
  bool force = false;
  bool act = false;
};

class Program;
using Handler = std::function<Status(Program&, const Arguments&)>;

// What Run must know to call a command. needs is a minimum: words beyond it are ignored by the
// handlers. missing completes the message "... requires ..." and can stay empty where needs is 0,
// because the check cannot fail there.
struct CommandSpec {
  size_t needs = 0;
  std::string missing;
  Handler run;
};

// The id comes from the command line, so it goes through EscapeSegment to remain a single segment
// of the path.
std::string NodePath(const std::string& id) { return "/api/v1/nodes/" + EscapeSegment(id); }
std::string SpacePath(const std::string& id) {
  return "/api/v1/execution-spaces/" + EscapeSegment(id);
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

// Holds the client that the API commands share. The volume commands are handed a Program as well,
// to fit Handler, but do not use it.
class Program {
 public:
  explicit Program(Client client) : client_(std::move(client)) {}

  // Sends one request and prints the body of the reply whatever the status, so that the daemon's
  // own explanation of an error is seen. A 404 with a body prints that body and then returns an
  // error with the method, path and status text. When no reply arrives at all, TRY returns before
  // anything is printed.
  Status Show(std::string_view method, const std::string& path,
              const std::optional<std::string>& body = std::nullopt) {
    const Reply reply = TRY(client_.Do(method, path, body));
    if (!reply.body.empty()) {
      // A body that cannot be indented is printed as it came.
      const std::optional<std::string> indented = Reindent(reply.body);
      const std::string& text = indented ? *indented : reply.body;
      // Written by length, so a zero byte in the body does not cut the output short.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (reply.status >= 400) return Errorf("{} {}: {}", method, path, reply.status_text);
    return {};
  }

  Status Watch() {
    // Follows a stream of server-sent events and prints only the payload of the data lines: `data:
    // {"a":1}` comes out as `{"a":1}`. Event names, comments and the blank lines between events
    // are dropped.
    return client_.Follow("/api/v1/events", [](std::string_view line) {
      if (!line.starts_with("data: ")) return;
      // The length of "data: " with its space; it must change together with the prefix tested
      // above.
      line.remove_prefix(6);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      // Without a flush for each event, a program reading through a pipe would see nothing until
      // the buffer filled.
      std::fflush(stdout);
    });
  }

 private:
  Client client_;
};

Result<std::string> ReadBody(const std::string& path) { return ReadFile(path); }

// Not confirmed on a read failure, and on an end of input before the line ended.
bool Confirm(const std::string& id) {
  // Asked on standard error, so that redirected output holds only the reply and the question is
  // still seen.
  std::fputs(fmt::format("Force-stopping {} discards anything the guest has not written to disk.\n"
                         "Type the Execution Space id to confirm: ",
                         id)
                 .c_str(),
             stderr);
  std::fflush(stderr);
  std::string line;
  // An int, because EOF has to stay distinct from every byte that fgetc can return.
  for (int c; (c = std::fgetc(stdin)) != '\n';) {
    if (c == EOF) return false;
    line += static_cast<char>(c);
  }
  // Blanks around the answer are forgiven, but the id itself must match exactly, including case.
  return Trim(line) == id;
}

std::string KindText(const ckd::Info& info) {
  if (info.Format == ckd::kFormatCompressed) {
    return info.Wide ? "compressed CKD image (CCKD), 64-bit" : "compressed CKD image (CCKD)";
  }
  return "CKD image";
}

// The file size comes from the file system and the CKD size from the image's own description, so
// for a compressed image the last two lines show how much space it saves. If the file cannot be
// examined, nothing is printed.
Status PrintInfo(const std::string& file, const ckd::Info& info) {
  const auto stat = TRY(StatFile(file));
  std::fputs(fmt::format("{}: {}\n"
                         "  device      {}\n"
                         "  cylinders   {} of {} tracks, {} bytes a track\n"
                         "  file        {} bytes\n"
                         "  as CKD      {} bytes\n",
                         file, KindText(info), info.DeviceType, info.Cylinders, info.Heads,
                         info.TrackSize, static_cast<uint64_t>(stat.st_size), info.PlainBytes)
                 .c_str(),
             stdout);
  return {};
}

Status VolumeInfo(const std::string& file) {
  const ckd::Info info = TRY(ckd::ReadInfo(file).Wrap("{}", file));
  return PrintInfo(file, info);
}

// The direction is not an argument: the target gets whichever format the source does not have.
// Converting a plain image gives a compressed one, and converting that result gives a plain one
// again.
Status VolumeConvert(const std::string& source, const std::string& target) {
  const ckd::Info info = TRY(ckd::ReadInfo(source).Wrap("{}", source));
  const ckd::Format format =
      info.Format == ckd::kFormatCompressed ? ckd::kFormatPlain : ckd::kFormatCompressed;
  // A log that standard error goes to gets no progress line.
  const bool terminal = IsTerminal(stderr);
  int64_t last = -1;
  ckd::Progress progress;
  if (terminal) {
    // Refers to the local variable last, so it must not be called once VolumeConvert has returned.
    progress = [&last](uint32_t done, uint32_t total) {
      // There is no percentage of nothing, and the division below would be by zero.
      if (total == 0) return;
      // Widened before the multiplication: in 32 bits, done * 100 would wrap once done passed
      // 42,949,672.
      const int64_t percent = static_cast<int64_t>(done) * 100 / static_cast<int64_t>(total);
      // Redraws only when the tens change: after 31 was drawn, 37 draws nothing and 40 does.
      if (percent / 10 == last / 10) return;
      last = percent;
      // The carriage return puts each figure over the one before, and the padding to three digits
      // keeps the width at four columns.
      std::fputs(fmt::format("\r{:3d}%", percent).c_str(), stderr);
      std::fflush(stderr);
    };
  }
  Result<ckd::Info> converted = ckd::Convert(source, target, format, progress);
  if (terminal) {
    // Four blanks cover the widest figure, 100%, and the cursor goes back to the start of the
    // line. This happens before the result is checked, so that an error message does not land
    // behind a leftover percentage.
    std::fputs("\r    \r", stderr);
    std::fflush(stderr);
  }
  TRY(converted);
  return PrintInfo(target, *converted);
}

// The table of commands by name, built on the first call and kept until the program ends, so
// references into it stay valid. A handler may index words up to needs - 1 without a check,
// because Run has already turned away anything shorter. A handler that reads more words must raise
// needs to match.
const std::map<std::string, CommandSpec>& Commands() {
  static const std::map<std::string, CommandSpec> commands = {
      {"health", {0, "", [](Program& p, const Arguments&) { return p.Show("GET", "/api/v1/health"); }}},
      {"systems", {0, "", [](Program& p, const Arguments&) { return p.Show("GET", "/api/v1/nodes"); }}},
      {"system-create",
       {1, "a JSON file",
        [](Program& p, const Arguments& a) -> Status {
          // The file is read before the request is made, so an unreadable file means that nothing
          // is sent.
          std::string body = TRY(ReadBody(a.words[0]));
          return p.Show("POST", "/api/v1/nodes", body);
        }}},
      {"system", {1, "a system id", [](Program& p, const Arguments& a) {
                    return p.Show("GET", NodePath(a.words[0]));
                  }}},
      {"status", {1, "a system id", [](Program& p, const Arguments& a) {
                    return p.Show("GET", NodePath(a.words[0]) + "/status");
                  }}},
      {"execution-spaces", {1, "a system id", [](Program& p, const Arguments& a) {
                              return p.Show("GET", NodePath(a.words[0]) + "/execution-spaces");
                            }}},
      {"execution-space-create",
       {2, "a system id and a JSON file",
        [](Program& p, const Arguments& a) -> Status {
          std::string body = TRY(ReadBody(a.words[1]));
          return p.Show("POST", NodePath(a.words[0]) + "/execution-spaces", body);
        }}},
      {"execution-space-validate",
       {2, "a system id and a JSON file",
        [](Program& p, const Arguments& a) -> Status {
          std::string body = TRY(ReadBody(a.words[1]));
          return p.Show("POST", NodePath(a.words[0]) + "/execution-spaces/validate", body);
        }}},
      {"execution-space-suggested",
       {1, "a node id",
        [](Program& p, const Arguments& a) {
          return p.Show("GET", NodePath(a.words[0]) + "/execution-spaces/suggested");
        }}},
      {"execution-space-clone",
       {2, "an Execution Space id and a JSON file",
        [](Program& p, const Arguments& a) -> Status {
          std::string body = TRY(ReadBody(a.words[1]));
          return p.Show("POST", SpacePath(a.words[0]) + "/clone", body);
        }}},
      {"execution-space", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                             return p.Show("GET", SpacePath(a.words[0]));
                           }}},
      {"delete", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                    return p.Show("DELETE", SpacePath(a.words[0]));
                  }}},
      {"command-line", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                          return p.Show("GET", SpacePath(a.words[0]) + "/command-line");
                        }}},
      {"console", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                     return p.Show("GET", SpacePath(a.words[0]) + "/console");
                   }}},
      {"audit", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                   return p.Show("GET", SpacePath(a.words[0]) + "/audit");
                 }}},
      {"activate", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                      return p.Show("POST", SpacePath(a.words[0]) + "/activate");
                    }}},
      {"load", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                  return p.Show("POST", SpacePath(a.words[0]) + "/system-load");
                }}},
      {"reset", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                   return p.Show("POST", SpacePath(a.words[0]) + "/reset");
                 }}},
      {"shutdown", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                      return p.Show("POST", SpacePath(a.words[0]) + "/shutdown");
                    }}},
      {"force-stop",
       {1, "an Execution Space id",
        [](Program& p, const Arguments& a) -> Status {
          // With --force the test stops before Confirm, so nothing is read from standard input and
          // a script can run the command unattended.
          if (!a.force && !Confirm(a.words[0])) return Error("cancelled");
          // The body says force in either case: by now the user has agreed, with the switch or by
          // typing the id.
          return p.Show("POST", SpacePath(a.words[0]) + "/force-stop",
                        std::string(R"({"force":true})"));
        }}},
      {"deactivate", {1, "an Execution Space id", [](Program& p, const Arguments& a) {
                        // Unlike force-stop, this asks no question; the switch only changes the
                        // body, which is otherwise an empty object.
                        return p.Show("POST", SpacePath(a.words[0]) + "/deactivate",
                                      std::string(a.force ? R"({"force":true})" : "{}"));
                      }}},
      {"reconcile", {0, "", [](Program& p, const Arguments& a) {
                       // A plain reconcile sends an empty object, and --act is what adds the act
                       // member.
                       return p.Show("POST", "/api/v1/reconcile",
                                     std::string(a.act ? R"({"act":true})" : "{}"));
                     }}},
      {"watch", {0, "", [](Program& p, const Arguments&) { return p.Watch(); }}},
      {"volume-info", {1, "an image file", [](Program&, const Arguments& a) {
                         return VolumeInfo(a.words[0]);
                       }}},
      {"volume-convert", {2, "the image to convert and the name to give the result",
                          [](Program&, const Arguments& a) {
                            return VolumeConvert(a.words[0], a.words[1]);
                          }}},
  };
  return commands;
}

std::string SortedVerbs(const std::map<std::string, std::string>& verbs) {
  // The map is iterated in key order, so no sort is needed: node gives "create, list, show,
  // status".
  std::vector<std::string> names;
  for (const auto& [verb, command] : verbs) names.push_back(verb);
  return Join(names, ", ");
}

// Expects at least one word, which Main has checked. For `node show n1`, name goes from node to
// system, rest shrinks to n1, and the handler sends GET /api/v1/nodes/n1.
Status Run(const std::vector<std::string>& words, Program& program) {
  std::string name = words[0];
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (auto resource = kResources.find(name); resource != kResources.end()) {
    if (rest.empty()) {
      return Errorf("{} requires a verb; try: {}", name, SortedVerbs(resource->second));
    }
    auto verb = resource->second.find(rest[0]);
    if (verb == resource->second.end()) {
      return Errorf("unknown {} verb {}; try: {}", name, Quote(rest[0]),
                    SortedVerbs(resource->second));
    }
    name = verb->second;
    // The verb is used up here, so that the first word a handler sees is its first real argument.
    rest.erase(rest.begin());
  }
  auto command = Commands().find(name);
  if (command == Commands().end()) {
    return Errorf("unknown command {}; run with -h for usage", Quote(name));
  }
  // The switch words count anywhere, and an id is never one of them.
  Arguments arguments;
  for (std::string& word : rest) {
    if (word == kForce) {
      arguments.force = true;
    } else if (word == kAct) {
      arguments.act = true;
    } else {
      // Order is kept among the words that remain: `--force e1` and `e1 --force` both leave e1 as
      // the first word.
      arguments.words.push_back(std::move(word));
    }
  }
  const CommandSpec& spec = command->second;
  // The size test has to come first, since it is what makes begin() + needs a valid position. An
  // empty word counts as missing: an unset shell variable given as an id would otherwise produce a
  // path that lacks the id.
  if (arguments.words.size() < spec.needs ||
      std::any_of(arguments.words.begin(), arguments.words.begin() + spec.needs,
                  [](const std::string& word) { return word.empty(); })) {
    return Errorf("{} requires {}", name, spec.missing);
  }
  return spec.run(program, arguments);
}

// An unset variable reads as an empty one. The null that getenv returns for it must not reach the
// std::string constructor.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Returns 0 on success and when help was asked for, 1 when the command failed, and 2 when the
// flags could not be parsed or no command was given.
int Main(const std::vector<std::string>& args, const Limits& limits) {
  // Set before the flags are parsed, so -api overrides TORMEL_API, and the local address serves
  // only when neither gives one.
  std::string api = Environment("TORMEL_API");
  if (api.empty()) api = "http://127.0.0.1:8676";
  // The token's default is not shown in the usage.
  std::string token;
  std::string ca;
  Flags flags("tormel");
  flags.Add("api", &api, "API base URL");
  flags.Add("token", &token, "bearer token, if the API requires one");
  flags.Add("ca", &ca, "PEM file of the certificate to trust over https");
  auto words = flags.Parse(args);
  if (!words.ok()) {
    // Help that was asked for is not an error: the usage is printed without a message. Any other
    // parse failure puts its reason first.
    const bool help = words.Is(ErrHelpRequested);
    if (!help) std::fputs(fmt::format("{}\n", words.error()).c_str(), stderr);
    std::fputs(kUsage, stderr);
    std::fputs(flags.Usage().c_str(), stderr);
    return help ? 0 : 2;
  }
  if (words->empty()) {
    std::fputs(kUsage, stderr);
    std::fputs(flags.Usage().c_str(), stderr);
    return 2;
  }
  // Read only after the last use of flags.Usage(), so that a token from the environment is not yet
  // in the variable when the usage text is made. An empty -token counts as not given.
  if (token.empty()) token = Environment("TORMEL_TOKEN");
  Program program(Client(api, token, ca, limits));
  const Status status = Run(*words, program);
  // Flushed before an error is written, so that the two keep their order when both streams go to
  // the same place.
  std::fflush(stdout);
  if (status.ok()) return 0;
  std::fputs(fmt::format("tormel: {}\n", status.error()).c_str(), stderr);
  return 1;
}

}  // namespace tormel::cli
