// Feeds arbitrary bytes to the engines' compressed-CKD driver: open, then read every track.

#include <sys/mman.h>
#include <unistd.h>

#include "engine/platform/block/image.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/ckd/test_image.h"

using namespace tormel;

// Seeds the corpus, which is the last argument, with valid volumes.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string corpus = (*argv)[*argc - 1];
  int number = 0;
  for (const std::string& image : ckd::fixture::SampleImages()) {
    // Fails harmlessly when the argument is a single input to reproduce.
    if (!WriteFile(fmt::format("{}/seed-{}", corpus, number++), image).ok()) break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UniqueFd file(memfd_create("volume", MFD_CLOEXEC));
  if (!file.valid() || write(file.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  engine::EngineError error;
  std::unique_ptr<engine::block::Image> image = engine::block::open_image(
      fmt::format("/proc/self/fd/{}", file.get()), {.format = "cckd"}, error);
  if (image == nullptr) return 0;
  std::vector<uint8_t> buffer(65536);
  // Enough to go round the cache more than once, and a little past the end.
  const uint64_t end = std::min<uint64_t>(image->length() + 100, 512 + 40 * 65536);
  for (uint64_t at = 0; at < end; at += buffer.size() - 1) {
    const size_t length = std::min<uint64_t>(buffer.size(), end - at);
    if (image->read(at, std::span(buffer).first(length)) < 0) continue;
  }
  return 0;
}
