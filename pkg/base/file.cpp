#include "pkg/base/file.h"

#include <unistd.h>

#include <cstdio>

#include "pkg/base/defer.h"
#include "pkg/base/path.h"
#include "pkg/base/random.h"

namespace tormel {

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  int fd = TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_CLOEXEC, mode));
  if (fd < 0) return SystemError("open", path);
  return UniqueFd(fd);
}

Result<struct stat> StatFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return SystemError("stat", path);
  return info;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd file = TRY(OpenFile(path, O_RDONLY));
  return ReadAll({}, file.get()).Wrap("read {}", path);
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd file = TRY(OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  return WriteAll({}, file.get(), data).Wrap("write {}", path);
}

Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string temporary = fmt::format("{}.{}.tmp", path, RandomHex(4));
  UniqueFd file = TRY(OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode));
  Defer discard([&] { unlink(temporary.c_str()); });
  TRY(WriteAll({}, file.get(), data).Wrap("write {}", temporary));
  if (fsync(file.get()) != 0) return SystemError("sync", temporary);
  if (rename(temporary.c_str(), path.c_str()) != 0) return SystemError("rename", path);
  discard.Cancel();
  // The new content is in place either way; this only hastens the new name to the disk.
  if (auto directory = OpenFile(DirName(path), O_RDONLY); directory.ok()) fsync(directory->get());
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  for (size_t end = 0; end != path.npos;) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), mode) == 0) continue;
    const int failure = errno;
    auto existing = StatFile(prefix);
    if (existing.ok() && S_ISDIR(existing->st_mode)) continue;
    return Errorf("mkdir {}: {}", prefix, Error::FromErrno(existing.ok() ? ENOTDIR : failure));
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path);
  return {};
}

}  // namespace tormel
