#pragma once

#include <string>

#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

// Engines open only the files that their command line names: a qcow2 volume must not take data from
// another file, and a System/370 guest's writes to a compressed volume go to an overlay beside it.
namespace tormel::runtime {

// Files that are not qcow2 images pass, and so does a missing one: the presence check names it.
Status CheckStandsAlone(const std::string& pool, const std::string& volume,
                        const std::string& path);
// The overlay must be a qcow2 image whose backing file is exactly `volume_path`.
Status CheckOverlayOf(const std::string& overlay_path, const std::string& volume_path);
// Every qcow2 device of a directory pool; the first error answers.
Status CheckImagesStandAlone(const domain::ExecutionSpace& space, const domain::Node& node);

// Makes the overlay of each writable compressed System/370 volume, or checks the one there. An
// overlay is never removed: the operator removes one to start again from the volume.
Status PrepareS370Overlays(const domain::ExecutionSpace& space, const domain::Node& node);

}  // namespace tormel::runtime
