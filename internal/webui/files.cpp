/*
 * Serves files held in memory over HTTP to a browser application, whose page shell also answers
 * paths that name no file. HandlerFor chooses between the file server and a fixed notice by
 * whether there is an "index.html". FileHandler builds a lookup tree once; its handler only reads
 * it, so requests share it without a lock. For each request Serve picks a 404, a redirect, the
 * shell or a file and sets the cache policy, then ServeFile adds type, length and range. Contents
 * stay views into the caller's data throughout.
 */
#include "internal/webui/files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "pkg/base/text.h"

namespace tormel::webui {
namespace {

constexpr std::string_view kNotBuilt =
    "No TORMEL console is built into this binary.\n"
    "Build the browser console from its web project, put the files it makes into "
    "internal/webui/dist and build tormeld again, or start tormeld with -no-console.\n";
// The tests expect a body of this length too, so a new text means changing both numbers.
static_assert(kNotBuilt.size() == 201);

// A missing path with one of these endings gets a 404, since the shell's HTML would be no use as a
// script, style sheet or image. The case of letters counts: "x.JS" gets the shell.
constexpr std::string_view kMissingSuffixes[] = {".js",  ".css",   ".map", ".png",
                                                 ".svg", ".woff2", ".ico", ".json"};

// Names have no leading slash, and directories no trailing one either. The transparent comparison
// lets both be searched by a view.
struct Tree {
  std::map<std::string, std::string_view, std::less<>> files;
  std::set<std::string, std::less<>> directories;
};

std::string ContentType(std::string_view name, std::string_view data) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto found = kTypes.find(name.substr(dot));
    if (found != kTypes.end()) return std::string(found->second);
  }
  // Without a known extension, text is what has no NUL byte in its first kilobyte.
  const std::string_view head = data.substr(0, 1024);
  // An empty file has no NUL byte and so counts as text.
  return head.find('\0') == std::string_view::npos ? "text/plain; charset=utf-8"
                                                   : "application/octet-stream";
}

// The one range of a "bytes=" header, as [first, last]; nullopt for a header that cannot be
// served as one range (it is then ignored), `unsatisfiable` when it lies beyond the file.
std::optional<std::pair<size_t, size_t>> ParseRange(std::string_view header, size_t size,
                                                    bool& unsatisfiable) {
  // Both kinds of failure return nullopt, so this flag alone tells the caller whether to ignore
  // the header or answer 416.
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = Trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view from = Trim(spec.substr(0, dash));
  std::string_view to = Trim(spec.substr(dash + 1));
  // A suffix range counts from the end: "bytes=-4" of 23 bytes is 19 to 22. A suffix longer than
  // the file gives all of it.
  if (from.empty()) {
    std::optional<size_t> suffix = ParseInt<size_t>(to);
    if (!suffix) return std::nullopt;
    // The check of the size also keeps size - 1 below from wrapping around.
    if (*suffix == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return std::pair(size - std::min(*suffix, size), size - 1);
  }
  std::optional<size_t> first = ParseInt<size_t>(from);
  if (!first) return std::nullopt;
  // An empty file always ends here, so size - 1 is not reached with a size of 0.
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  size_t last = size - 1;
  if (!to.empty()) {
    std::optional<size_t> end = ParseInt<size_t>(to);
    // An end before the start makes the header malformed, which is ignored rather than answered
    // with 416.
    if (!end || *end < *first) return std::nullopt;
    // An end beyond the file is cut back: "bytes=20-99" of 23 bytes gives 20 to 22.
    last = std::min(*end, size - 1);
  }
  return std::pair(*first, last);
}

void Redirect(http::ResponseWriter& response, const http::Request& request, std::string to) {
  if (!request.raw_query().empty()) to += "?" + request.raw_query();
  response.header().Set("Location", to);
  response.WriteHeader(301);
}

void ServeFile(http::ResponseWriter& response, const http::Request& request,
               std::string_view name, std::string_view data) {
  http::Headers& header = response.header();
  header.Set("Content-Type", ContentType(name, data));
  header.Set("Accept-Ranges", "bytes");
  bool unsatisfiable = false;
  // Leads to one of three answers: 416 when the flag is set, 206 with a range, and 200 with the
  // whole file when there is no header or it was ignored.
  std::optional<std::pair<size_t, size_t>> range;
  if (request.headers().Has("Range")) {
    range = ParseRange(request.headers().Get("Range"), data.size(), unsatisfiable);
  }
  if (unsatisfiable) {
    header.Set("Content-Range", fmt::format("bytes */{}", data.size()));
    http::ReplyText(response, 416, "invalid range: failed to overlap\n");
    return;
  }
  if (range) {
    const auto [first, last] = *range;
    header.Set("Content-Range", fmt::format("bytes {}-{}/{}", first, last, data.size()));
    // Both ends are inclusive, hence the 1: "bytes=0-6" is 7 bytes.
    header.Set("Content-Length", std::to_string(last - first + 1));
    response.WriteHeader(206);
    if (const Status sent = response.Write(data.substr(first, last - first + 1)); !sent.ok()) return;
    return;
  }
  header.Set("Content-Length", std::to_string(data.size()));
  response.WriteHeader(200);
  if (const Status sent = response.Write(data); !sent.ok()) return;
}

void Serve(const Tree& tree, http::ResponseWriter& response, const http::Request& request) {
  // A path that cannot be decoded is looked up as it came.
  std::string path = http::PercentDecode(request.path()).value_or(request.path());
  std::string name = path.starts_with('/') ? path.substr(1) : path;
  if (name.empty()) name = "index.html";
  const bool known = tree.files.contains(name) || tree.directories.contains(name);
  if (!known) {
    for (std::string_view suffix : kMissingSuffixes) {
      if (name.ends_with(suffix)) {
        http::ReplyText(response, 404, "404 page not found\n");
        return;
      }
    }
    // Other paths belong to the application, which draws them from the page shell.
    path = "/";
  }
  // The shell is fetched anew each time, so that a new build's file names reach the browser; the
  // rest may be kept for 365 days. The 404 above returns before this and carries no cache policy.
  const bool shell = path.ends_with('/') || path == "/index.html";
  response.header().Set("Cache-Control",
                        shell ? "no-store" : "public, max-age=31536000, immutable");
  if (path == "/index.html") return Redirect(response, request, "/");
  // Must come before name is used again: for an unknown path, path is now "/" while name still
  // holds what was asked for.
  if (path == "/") return ServeFile(response, request, "index.html", tree.files.at("index.html"));
  if (tree.directories.contains(name)) return Redirect(response, request, path + "/");
  // The name is known and is no directory, so at() finds it.
  ServeFile(response, request, name, tree.files.at(name));
}

}  // namespace

http::Handler FileHandler(const std::vector<File>& files) {
  auto tree = std::make_shared<Tree>();
  for (const File& file : files) {
    // Of two files with the same name the first is kept.
    tree->files.emplace(std::string(file.name), file.data);
    // Every slash ends a parent directory: "a/b/c.js" adds "a" and "a/b".
    for (size_t slash = file.name.find('/'); slash != std::string_view::npos;
         slash = file.name.find('/', slash + 1)) {
      tree->directories.emplace(file.name.substr(0, slash));
    }
  }
  // The captured pointer keeps the tree alive as long as the handler or a copy of it.
  return [tree](http::ResponseWriter& response, http::Request& request) {
    Serve(*tree, response, request);
  };
}

http::Handler NotBuiltHandler() {
  return [](http::ResponseWriter& response, http::Request&) {
    http::ReplyText(response, 404, kNotBuilt);
  };
}

http::Handler Handler() { return HandlerFor(Embedded()); }

// Files without a shell are not served at all, since Serve relies on "index.html" being in the
// tree.
http::Handler HandlerFor(const std::vector<File>& files) {
  const bool has_shell = std::any_of(files.begin(), files.end(),
                                     [](const File& file) { return file.name == "index.html"; });
  return has_shell ? FileHandler(files) : NotBuiltHandler();
}

}  // namespace tormel::webui
