// Feeds arbitrary bytes to the readers of plain and compressed CKD images.

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/ckd/test_image.h"

using namespace tormel;

// Seeds the corpus, which is the last argument, with valid images.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string corpus = (*argv)[*argc - 1];
  int number = 0;
  for (const std::string& image : ckd::fixture::SampleImages()) {
    // Fails harmlessly when the argument is a single input to reproduce.
    (void)WriteFile(fmt::format("{}/seed-{}", corpus, number++), image);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ckd::fixture::ReadTracks(AsText({data, size}), /*limit=*/300);
  return 0;
}
