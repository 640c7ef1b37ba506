#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/guest_memory.h"

// Direct kernel boot: the files of -kernel, -initrd and -append are read and checked once, before
// the machine starts, and written to storage again at every reset.
namespace tormel::engine::s390x {

// Where the Linux image keeps its boot parameters.
inline constexpr uint64_t kLinuxEntry = 0x10000;
inline constexpr uint64_t kLinuxMagicAt = 0x10008;
inline constexpr uint64_t kInitrdStartAt = 0x10408;
inline constexpr uint64_t kInitrdSizeAt = 0x10410;
inline constexpr uint64_t kCommandLineLimitAt = 0x10430;
inline constexpr uint64_t kCommandLineAt = 0x10480;
// The limit of kernels that leave the field zero.
inline constexpr uint64_t kOldCommandLineLimit = 896;

// EA and BA: the loaded program starts in 64-bit addressing.
inline constexpr uint64_t kPswMask64 = 0x0000000180000000;

struct InitialPsw {
  uint64_t mask = 0;
  uint64_t address = 0;
  bool operator==(const InitialPsw&) const = default;
};

struct KernelFiles {
  std::string kernel;
  std::string initrd;                 // empty: none
  std::optional<std::string> append;  // the command line
};

class KernelImage {
 public:
  enum class Format { kElf, kLinux, kRaw };

  // Reads and checks the files against storage of `ram_size` bytes. Errors name the file or limit.
  static std::optional<KernelImage> prepare(const KernelFiles& files, uint64_t ram_size,
                                            EngineError& error);

  // Writes the pieces; storage beyond them is left as the reset made it.
  bool load(GuestMemory& ram, EngineError& error) const;

  Format format() const { return format_; }
  const InitialPsw& psw() const { return psw_; }
  // Zero without a RAM disk.
  uint64_t initrd_address() const { return initrd_address_; }

 private:
  struct Piece {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
    uint64_t zeroes = 0;  // cleared after the bytes, as an ELF segment's uninitialised part
  };

  Format format_ = Format::kRaw;
  InitialPsw psw_;
  uint64_t initrd_address_ = 0;
  std::vector<Piece> pieces_;
};

}  // namespace tormel::engine::s390x
