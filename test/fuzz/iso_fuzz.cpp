// Feeds arbitrary bytes to the reader of installation media, as the image of a medium.

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "internal/runtime/iso_reader.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"

using namespace tormel;

namespace {

std::string destination;

void Put32(std::string& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    image[at + i] = char(value >> (8 * i));
    image[at + 7 - i] = char(value >> (8 * i));
  }
}

std::string Record(std::string_view identifier, uint32_t block, uint32_t length, bool directory) {
  std::string record(33 + identifier.size() + (identifier.size() % 2 == 0 ? 1 : 0), '\0');
  record[0] = char(record.size());
  Put32(record, 2, block);
  Put32(record, 10, length);
  record[25] = directory ? 2 : 0;
  record[32] = char(identifier.size());
  record.replace(33, identifier.size(), identifier);
  return record;
}

// A medium with a root directory, an IPL description and a kernel.
std::string Seed() {
  std::string image(21 * 2048, '\0');
  image.replace(16 * 2048, 6,
                "\x01"
                "CD001");
  image.replace(16 * 2048 + 156, 34, Record(std::string(1, '\0'), 18, 2048, true));
  image.replace(17 * 2048, 6,
                "\xff"
                "CD001");
  const std::string description = "KERNEL.IMG 0x00000000\nPARM 0x00010480\n";
  std::string root = Record(std::string(1, '\0'), 18, 2048, true) +
                     Record(std::string(1, '\1'), 18, 2048, true) +
                     Record("GENERIC.INS;1", 19, uint32_t(description.size()), false) +
                     Record("KERNEL.IMG;1", 20, 100, false) + Record("PARM.;1", 20, 10, false);
  image.replace(18 * 2048, root.size(), root);
  image.replace(19 * 2048, description.size(), description);
  image.replace(20 * 2048, 5, "vmlin");
  return image;
}

}  // namespace

// Seeds the corpus, which is the last argument, and makes the directory for what is taken out.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string corpus = (*argv)[*argc - 1];
  // Fails harmlessly when the argument is a single input to reproduce.
  (void)WriteFile(corpus + "/seed-medium", Seed());
  char directory[] = "/tmp/tormel-iso-fuzz-XXXXXX";
  if (!mkdtemp(directory)) abort();
  destination = directory;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("medium", MFD_CLOEXEC);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote <= 0) abort();
    done += size_t(wrote);
  }
  // Each step may fail; none may crash, overrun or allocate beyond its bounds.
  Result<runtime::ISOReader> reader = runtime::ISOReader::Open(fmt::format("/proc/self/fd/{}", fd));
  if (reader.ok()) {
    (void)reader->FindINS();
    for (const char* path : {"/GENERIC.INS", "/KERNEL.IMG", "/PARM", "/boot/x"}) {
      (void)reader->File(path, runtime::kMaxBootTextBytes);
      (void)reader->Extract(path, destination + "/component");
    }
  }
  close(fd);
  return 0;
}
