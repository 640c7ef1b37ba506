#pragma once

#include <memory>
#include <span>

#include "engine/platform/block/host_file.h"
#include "engine/platform/block/image.h"

// qcow2 images of versions 2 and 3, with a backing file in whatever format the image names.
//
// Metadata is written through at once, in the order refcount, data, level 2 entry, level 1 entry,
// so that an engine killed at any point leaves at worst clusters that nothing refers to, never a
// reference to a free cluster. New clusters are taken from the end of the file.
namespace tormel::engine::block {

bool qcow2_probe(std::span<const uint8_t> head);

// The file is already locked when it is writable.
std::unique_ptr<Image> qcow2_open(std::unique_ptr<HostFile> file, const OpenOptions& options,
                                  EngineError& error);

}  // namespace tormel::engine::block
