#pragma once

#include <cstdint>
#include <span>

#include "engine/target/s390x/cpu_state.h"

// SIGNAL PROCESSOR and STORE STATUS.
namespace tormel::engine::s390x {

enum class SigpOrder : uint8_t {
  kSense = 0x01,
  kExternalCall = 0x02,
  kEmergencySignal = 0x03,
  kStart = 0x04,
  kStop = 0x05,
  kRestart = 0x06,
  kStopAndStoreStatus = 0x09,
  kInitialCpuReset = 0x0B,
  kCpuReset = 0x0C,
  kSetPrefix = 0x0D,
  kStoreStatusAtAddress = 0x0E,
  kSetArchitecture = 0x12,
  kSenseRunningStatus = 0x15,
};

// Status bits that condition code 1 stores into the first operand.
inline constexpr uint32_t kSigpInvalidOrder = 0x00000002;
inline constexpr uint32_t kSigpCheckStop = 0x00000010;
inline constexpr uint32_t kSigpStopped = 0x00000040;
inline constexpr uint32_t kSigpExternalCallPending = 0x00000080;
inline constexpr uint32_t kSigpInvalidParameter = 0x00000100;
inline constexpr uint32_t kSigpIncorrectState = 0x00000200;
inline constexpr uint32_t kSigpNotRunning = 0x00000400;

// What an order needs of the processor it addresses. The caller holds the big lock, so the
// processor's thread is outside its state.
class SigpProcessor {
 public:
  virtual ~SigpProcessor() = default;

  virtual CpuState& state() = 0;
  virtual bool stopped() const = 0;
  virtual bool check_stopped() const = 0;
  // Executing instructions at this moment, not waiting.
  virtual bool running() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Leaves the processor stopped.
  virtual void reset(ResetType type) = 0;
  // A pending interruption that the processor should look at.
  virtual void kick() = 0;
};

struct SigpResult {
  unsigned cc = 0;
  uint32_t status = 0;  // for condition code 1
};

// Carries out `order` from the processor `sender` on the one with `address` among `processors`
// (indexed by address; null where there is none). REQUIRES: the big lock is held.
SigpResult s390_sigp(const CpuState& sender, std::span<SigpProcessor* const> processors,
                     uint16_t address, SigpOrder order, uint64_t parameter);

// Stores the state of a stopped processor in the 512 bytes at absolute `area`, laid out as the
// save areas of the assigned locations from 0x1200 are. REQUIRES: they lie in storage.
void s390_store_status(const CpuState& env, uint64_t area);

// The registers and timers of those save areas, without the PSW and the prefix: what a
// machine-check interruption stores. `save_areas` is the host address of the first, 0x1200.
void s390_store_registers(const CpuState& env, uint8_t* save_areas);

}  // namespace tormel::engine::s390x
