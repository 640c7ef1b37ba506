/*
 * Opens a device's output file and writes to it, reporting a run of write failures once.
 */
#include "engine/platform/output_file.h"

#include <utility>

#include "pkg/base/file.h"

namespace tormel::engine {

bool OutputFile::open(const std::string& path, bool append, EngineError& error) {
  Result<UniqueFd> opened = OpenFile(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (!opened.ok()) return error.set(opened.error());
  file_ = std::move(*opened);
  path_ = path;
  return true;
}

bool OutputFile::write_all(std::string_view bytes) {
  const Status written = WriteAll({}, file_.get(), bytes).Wrap("cannot write to {}", path_);
  // Stores the new state and fetches the old one. Results fail, fail, ok, fail give two reports,
  // for the first and the last, because a success resets the flag.
  const bool was_failing = std::exchange(failing_, !written.ok());
  if (failing_ && !was_failing) error_report(written.error().message());
  return written.ok();
}

}  // namespace tormel::engine
