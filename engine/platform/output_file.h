#pragma once

#include <string>
#include <string_view>

#include "engine/platform/error.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// A host file, private to the engine's user, that takes a device's output.
class OutputFile {
 public:
  // Creates the file when it is missing and empties it unless `append` is set.
  bool open(const std::string& path, bool append, EngineError& error);
  bool is_open() const { return file_.valid(); }

  // The first failure in a row is reported on standard error.
  bool write_all(std::string_view bytes);

 private:
  UniqueFd file_;
  std::string path_;
  bool failing_ = false;
};

}  // namespace tormel::engine
