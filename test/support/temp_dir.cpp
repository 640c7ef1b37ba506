/*
 * Makes a uniquely named directory under /tmp and deletes the whole tree on destruction.
 */
#include "test/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "test/support/expect.h"

namespace tormel::test {

TempDir::TempDir() : path_("/tmp/tormel-XXXXXX") {
  // mkdtemp replaces the X's inside `path_` itself, so the member then holds the real name.
  if (!mkdtemp(path_.data())) Must<void>(SystemError("mkdtemp", path_));
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failures without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view name) const { return JoinPath(path_, name); }

std::string TempDir::Write(std::string_view name, std::string_view content, unsigned mode) const {
  std::string path = Path(name);
  Must(MakeDirs(DirName(path)));
  Must(WriteFile(path, content, mode));
  return path;
}

}  // namespace tormel::test
