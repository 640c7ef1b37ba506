#include "pkg/base/path.h"

#include <vector>

#include "pkg/base/text.h"

namespace tormel {

std::string CleanPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view element : Split(path, '/')) {
    if (element.empty() || element == ".") continue;
    if (element == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (element != ".." || !absolute) {
      kept.push_back(element);
    }
  }
  if (absolute) return "/" + Join(kept, "/");
  return kept.empty() ? "." : Join(kept, "/");
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::vector<std::string_view> present(elements);
  std::erase(present, "");
  return present.empty() ? "" : CleanPath(Join(present, "/"));
}

std::string DirName(std::string_view path) {
  return CleanPath(path.substr(0, path.rfind('/') + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  path = TrimRight(path, "/");
  return path.empty() ? "/" : std::string(path.substr(path.rfind('/') + 1));
}

bool PathWithin(std::string_view path, std::string_view directory) {
  return directory == "/" || path == directory ||
         (path.starts_with(directory) && path[directory.size()] == '/');
}

}  // namespace tormel
