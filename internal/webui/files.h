#pragma once

#include <string_view>
#include <vector>

#include "internal/http/response.h"

// The browser console's files, carried inside the daemon.
namespace tormel::webui {

// One file of a tree; `name` is relative to the tree's root, as in "assets/index-1a2b.js".
struct File {
  std::string_view name;
  std::string_view data;
};

// The files built into this program from internal/webui/dist; empty when no console was there.
const std::vector<File>& Embedded();

// The console: a file server over the embedded tree, or the not-built notice when it has no
// "index.html". Built once at start.
http::Handler Handler();

// The same over any tree, which must stay valid.
http::Handler HandlerFor(const std::vector<File>& files);

// A file server over `files`, which must stay valid and hold "index.html".
http::Handler FileHandler(const std::vector<File>& files);

// Every request gets 404 with a plain-text notice of how to build the console in.
http::Handler NotBuiltHandler();

}  // namespace tormel::webui
