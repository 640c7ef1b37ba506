#pragma once

#include <string>
#include <string_view>

namespace tormel::test {

// A fresh directory, removed with everything in it. Its path is short, to leave room for sockets.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const;

  // Writes a file, making its parent directories, and returns its path.
  std::string Write(std::string_view name, std::string_view content, unsigned mode = 0600) const;

 private:
  std::string path_;
};

}  // namespace tormel::test
