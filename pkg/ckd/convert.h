#pragma once

#include <string>

#include "pkg/ckd/info.h"
#include "pkg/ckd/writer.h"

namespace tormel::ckd {

// Writes the volume at `source_path` in the other form to a new file, and describes the result.
// The target gets its name only once it is complete, on stable storage and has been read back and
// compared; it never replaces a file. Tracks that were never written become bare empty tracks, as
// the engines present them.
Result<Info> Convert(const std::string& source_path, const std::string& target_path,
                     const Format& format, const Progress& progress = {});

}  // namespace tormel::ckd
