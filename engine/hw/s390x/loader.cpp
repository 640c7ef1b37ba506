/*
 * Turns the -kernel, -initrd and -append options into a list of pieces for guest storage and a PSW
 * to start from. prepare() reads and checks the files without touching storage: it tells ELF,
 * Linux and flat images apart, then adds pieces for the boot fields, the RAM disk and the command
 * line. load() copies the pieces in list order, so a later one replaces kernel bytes at the same
 * address. It leaves the image unchanged and can run again.
 */
#include "engine/hw/s390x/loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "pkg/base/byte_order.h"
#include "pkg/base/file.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kRamDiskAlignment = 1 << 20;
constexpr uint16_t kElfMachineS390 = 22;
constexpr uint32_t kElfLoadSegment = 1;
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kElfSegmentHeaderSize = 56;
constexpr std::string_view kLinuxMagic = "S390EP";

uint64_t be64(const uint8_t* at) { return LoadNumber<uint64_t>(at, std::endian::big); }
uint32_t be32(const uint8_t* at) { return LoadNumber<uint32_t>(at, std::endian::big); }
uint16_t be16(const uint8_t* at) { return LoadNumber<uint16_t>(at, std::endian::big); }

// Subtracts instead of adding, because address + length could wrap around to a small number and
// pass. A zero length at address == size fits.
bool fits(uint64_t address, uint64_t length, uint64_t size) {
  return address <= size && length <= size - address;
}

// The whole file, refused before it is read when it is larger than storage.
std::optional<std::vector<uint8_t>> read_bounded(std::string_view option, const std::string& path,
                                                 uint64_t ram_size, EngineError& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error.set_errno(fmt::format("{} {}: cannot read the file", option, path));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    return error.set("{} {}: not a regular file", option, path), std::nullopt;
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size > ram_size) {
    return error.set("{} {}: the file of {} bytes does not fit in storage of {} bytes", option,
                     path, size, ram_size),
           std::nullopt;
  }
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    return error.set("{} {}: cannot read the file: {}", option, path, text.error().message()),
           std::nullopt;
  }
  return std::vector<uint8_t>(text->begin(), text->end());
}

bool is_elf(const std::vector<uint8_t>& file) {
  // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
  // escape.
  return file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0;
}

bool is_linux(const std::vector<uint8_t>& file) {
  return file.size() >= kLinuxMagicAt + kLinuxMagic.size() &&
         std::memcmp(file.data() + kLinuxMagicAt, kLinuxMagic.data(), kLinuxMagic.size()) == 0;
}

}  // namespace

std::optional<KernelImage> KernelImage::prepare(const KernelFiles& files, uint64_t ram_size,
                                                EngineError& error) {
  const std::string& path = files.kernel;
  std::optional<std::vector<uint8_t>> file = read_bounded("-kernel", path, ram_size, error);
  if (!file) return std::nullopt;
  const auto refuse = [&](std::string_view why) {
    error.set("-kernel {}: {}", path, why);
    return std::nullopt;
  };

  KernelImage image;
  // The marks are tried first; a file with neither is taken as a flat image.
  if (is_elf(*file)) {
    image.format_ = Format::kElf;
    const uint8_t* head = file->data();
    // Byte 4 is the class, 2 for 64-bit, and byte 5 the byte order, 2 for big-endian. The size
    // test comes first, so these header reads stay inside the file.
    if (file->size() < kElfHeaderSize || head[4] != 2 || head[5] != 2 ||
        be16(head + 18) != kElfMachineS390) {
      return refuse("not a 64-bit big-endian ELF file for s390x");
    }
    const uint64_t table = be64(head + 32);
    const uint16_t entry_size = be16(head + 54);
    const uint16_t count = be16(head + 56);
    // Longer entries are allowed, as the loop steps by entry_size; shorter ones would let the
    // field reads run past the checked table.
    if (entry_size < kElfSegmentHeaderSize ||
        !fits(table, uint64_t{entry_size} * count, file->size())) {
      return refuse("the ELF program header table lies outside the file");
    }
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t* segment = head + table + uint64_t{i} * entry_size;
      if (be32(segment) != kElfLoadSegment) continue;
      const uint64_t offset = be64(segment + 8);
      const uint64_t address = be64(segment + 24);  // physical
      const uint64_t file_size = be64(segment + 32);
      const uint64_t memory_size = be64(segment + 40);
      // Without the first test, memory_size - file_size below could wrap to a huge count. A
      // segment with 0x3000 bytes in the file and 0x5000 in memory gets 0x2000 zeros.
      if (file_size > memory_size || !fits(offset, file_size, file->size())) {
        return refuse(fmt::format("ELF segment {} is malformed", i));
      }
      if (!fits(address, memory_size, ram_size)) {
        return refuse(fmt::format("ELF segment {} at 0x{:x} of {} bytes does not fit in storage",
                                  i, address, memory_size));
      }
      const auto from = file->begin() + static_cast<ptrdiff_t>(offset);
      image.pieces_.push_back(
          {address, {from, from + static_cast<ptrdiff_t>(file_size)}, memory_size - file_size});
    }
    if (image.pieces_.empty()) return refuse("the ELF file has no loadable segment");
    image.psw_ = {kPswMask64, be64(head + 24)};
  } else if (is_linux(*file)) {
    image.format_ = Format::kLinux;
    image.psw_ = {kPswMask64, kLinuxEntry};
    image.pieces_.push_back({0, std::move(*file), 0});
  } else {
    if (file->size() < 8) return refuse("the file is too short to hold a start address");
    image.format_ = Format::kRaw;
    // Only the 31-bit address of the short PSW is used: 0x80010000 gives 0x10000. Its mask gives
    // way to kPswMask64.
    image.psw_ = {kPswMask64, be32(file->data() + 4) & 0x7FFFFFFF};
    image.pieces_.push_back({0, std::move(*file), 0});
  }

  if (files.initrd.empty() && !files.append) return image;

  // The boot parameters live in the kernel's own bytes, which must hold the Linux mark.
  const auto parameters = std::ranges::find_if(image.pieces_, [](const Piece& piece) {
    return piece.address <= kLinuxMagicAt &&
           piece.address + piece.bytes.size() >= kCommandLineAt &&
           std::memcmp(piece.bytes.data() + (kLinuxMagicAt - piece.address), kLinuxMagic.data(),
                       kLinuxMagic.size()) == 0;
  });
  if (parameters == image.pieces_.end()) {
    return refuse("the kernel has no Linux boot parameters for -initrd or -append");
  }
  // Shifted so that area plus a storage address is the kernel byte meant for that address.
  // `parameters` must not be used after a push_back() below, which can reallocate the list.
  const uint8_t* area = parameters->bytes.data() - parameters->address;
  uint64_t end = 0;
  for (const Piece& piece : image.pieces_) {
    // The zeros count too, or the RAM disk could land in memory that the kernel expects to be
    // cleared.
    end = std::max(end, piece.address + piece.bytes.size() + piece.zeroes);
  }

  // Starts as a copy of the kernel's own bytes, so that fields other than the RAM disk's start and
  // size keep their values.
  std::vector<uint8_t> fields(kCommandLineLimitAt - kInitrdStartAt, 0);
  std::memcpy(fields.data(), area + kInitrdStartAt, fields.size());
  if (!files.initrd.empty()) {
    std::optional<std::vector<uint8_t>> ram_disk =
        read_bounded("-initrd", files.initrd, ram_size, error);
    if (!ram_disk) return std::nullopt;
    // Rounds up to a whole MiB: an end of 0x234567 gives 0x300000, while 0x200000 stays.
    const uint64_t start = (end + kRamDiskAlignment - 1) / kRamDiskAlignment * kRamDiskAlignment;
    if (!fits(start, ram_disk->size(), ram_size)) {
      error.set("-initrd {}: the RAM disk of {} bytes does not fit in storage above the kernel "
                "at 0x{:x}",
                files.initrd, ram_disk->size(), start);
      return std::nullopt;
    }
    StoreNumber<uint64_t>(fields.data(), start, std::endian::big);
    StoreNumber<uint64_t>(fields.data() + (kInitrdSizeAt - kInitrdStartAt), ram_disk->size(),
                          std::endian::big);
    image.initrd_address_ = start;
    image.pieces_.push_back({start, std::move(*ram_disk), 0});
  }
  image.pieces_.push_back({kInitrdStartAt, std::move(fields), 0});

  if (files.append) {
    uint64_t limit = be64(area + kCommandLineLimitAt);
    if (limit == 0) limit = kOldCommandLineLimit;
    // The kernel's limit counts the terminating zero.
    if (files.append->size() >= limit) {
      error.set("-append: the command line of {} bytes exceeds the kernel's limit of {} bytes "
                "with its terminating zero",
                files.append->size(), limit);
      return std::nullopt;
    }
    // The limit can come from the kernel file, so it is checked before a buffer of that size is
    // made.
    if (!fits(kCommandLineAt, limit, ram_size)) {
      return refuse("the command line area lies outside storage");
    }
    // Zeros fill the whole area, which ends the text and replaces what the kernel file held there.
    std::vector<uint8_t> text(limit, 0);
    std::ranges::copy(*files.append, text.begin());
    image.pieces_.push_back({kCommandLineAt, std::move(text), 0});
  }
  return image;
}

bool KernelImage::load(GuestMemory& ram, EngineError& error) const {
  for (const Piece& piece : pieces_) {
    // A failure leaves the earlier pieces in storage. The range of zeros is checked here because
    // memset() writes through a bare pointer.
    if (!ram.write(piece.address, piece.bytes) ||
        !ram.contains(piece.address + piece.bytes.size(), piece.zeroes)) {
      return error.set("the kernel does not fit in storage at 0x{:x}", piece.address);
    }
    std::memset(ram.data() + piece.address + piece.bytes.size(), 0, piece.zeroes);
  }
  return true;
}

}  // namespace tormel::engine::s390x
