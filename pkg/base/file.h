#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "pkg/base/fd.h"
#include "pkg/base/result.h"

// Errors name the operation and the path, and answer Error::IsErrno.
namespace tormel {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// open(2), always close-on-exec.
Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = kPrivateFileMode);

Result<struct stat> StatFile(const std::string& path);
bool FileExists(const std::string& path);

Result<std::string> ReadFile(const std::string& path);

// Creates or truncates the file in place; `mode` applies only to a new file.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode = kPrivateFileMode);

// Writes a temporary file beside `path`, syncs it and renames it, so that readers and crashes see
// the old content or the new one and never a mixture.
Status ReplaceFile(const std::string& path, std::string_view data, mode_t mode = kPrivateFileMode);

// Makes the directory and any missing parents.
Status MakeDirs(const std::string& path, mode_t mode = kPrivateDirMode);

// A file that is already gone is no error.
Status RemoveFile(const std::string& path);

}  // namespace tormel
