#pragma once

#include <cstdint>
#include <optional>

namespace tormel::engine {
class S390CcwMachine;
}

// DIAGNOSE, which the processor hands here: X'308' sets, stores and loads by the IPL parameter
// block; other codes are not provided.
namespace tormel::engine::s390x {

inline constexpr uint16_t kDiagnoseIpl = 0x308;

// Subcodes of X'308'.
inline constexpr uint64_t kDiagClearReset = 0;
inline constexpr uint64_t kDiagNormalReset = 1;
inline constexpr uint64_t kDiagLoadClear = 3;
inline constexpr uint64_t kDiagLoadNormal = 4;
inline constexpr uint64_t kDiagSetIplb = 5;
inline constexpr uint64_t kDiagStoreIplb = 6;

// Response codes placed in the odd register of the pair.
inline constexpr uint64_t kDiagResponseOk = 0x0001;
inline constexpr uint64_t kDiagResponseNoIplb = 0x0102;
inline constexpr uint64_t kDiagResponseInvalidIplb = 0x0402;

enum class ReIpl {
  kNone,
  kClear,   // storage is cleared before the load
  kNormal,  // storage is kept
};

struct DiagnoseResult {
  uint16_t program_interruption = 0;
  // For R1 + 1, when set.
  std::optional<uint64_t> response;
  // What the processor asks of the system next: a reset and a load from the IPL block, which
  // under -no-reboot ends the engine instead.
  ReIpl reipl = ReIpl::kNone;

  bool operator==(const DiagnoseResult&) const = default;
};

// `r1` is the number of the first operand register and `address` its contents; `subcode` is the
// contents of R3. A problem-state caller gets a privileged-operation exception from the processor
// before this is called.
DiagnoseResult diagnose(S390CcwMachine& machine, uint16_t code, unsigned r1, uint64_t address,
                        uint64_t subcode);

}  // namespace tormel::engine::s390x
