#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/result.h"

namespace tormel::ckd {

// Makes an empty qcow2 image of `size` bytes whose reads all fall through to `backing_path`.
// It never replaces a file and leaves none behind when it fails.
Status CreateOverlay(const std::string& path, const std::string& backing_path,
                     const std::string& backing_format, uint64_t size);

// The other files that a qcow2 image takes its data from.
struct Qcow2References {
  std::string backing_file;
  bool external_data_file = false;

  bool operator==(const Qcow2References&) const = default;
};

// A file that is not a qcow2 image refers to nothing.
Result<Qcow2References> Qcow2Refers(const std::string& path);

}  // namespace tormel::ckd
