#pragma once

#include <memory>
#include <span>

#include "engine/platform/block/host_file.h"
#include "engine/platform/block/image.h"

// The compressed-CKD driver: presents a compressed volume as the plain CKD image it stands for,
// read-only, inflating whole tracks into a cache of eight.
namespace tormel::engine::block {

inline constexpr int kCckdSlots = 8;

// 100 for the compressed and shadow magics (at least 8 bytes given), else 0.
int cckd_probe(std::span<const uint8_t> head);

// `name` names the drive in the warning about a volume that was not closed.
std::unique_ptr<Image> cckd_open(std::unique_ptr<HostFile> file, std::string_view name,
                                 EngineError& error);

}  // namespace tormel::engine::block
