#pragma once

#include <cstdint>
#include <optional>

#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/sigp.h"
#include "engine/target/s390x/sysinfo.h"

// What the system and I/O instructions need of the machine around the processors: the channel
// subsystem, the service processor, DIAGNOSE, the other processors and the machine's identity.
// The machine implements it; a processor without one answers as a machine without I/O would.
namespace tormel::engine::s390x {

// A condition code, or a program interruption (its code) that suppresses the instruction.
struct ServiceAnswer {
  unsigned cc = 0;
  uint16_t program_interruption = 0;

  bool operator==(const ServiceAnswer&) const = default;
};

// What an I/O interruption or TEST PENDING INTERRUPTION presents.
struct IoInterruptionWords {
  uint32_t subsystem_id = 0;
  uint32_t parameter = 0;
  uint32_t identification = 0;
};

// What DIAGNOSE leaves behind.
struct DiagnoseAnswer {
  uint16_t program_interruption = 0;
  std::optional<uint64_t> odd_register;  // for R1 + 1, when set
  std::optional<uint64_t> gr2;           // for general register 2, when set
};

// Every operation runs with the big lock held. Storage addresses are absolute, and the processor
// has checked its access to the operand before the call.
class SystemServices {
 public:
  // The subchannel instructions with GR1 and their operand, which lies at a host address: in
  // guest storage, or in a copy when its two frames are not adjacent there.
  virtual ServiceAnswer start_subchannel(uint32_t gr1, const uint8_t* orb) = 0;
  virtual ServiceAnswer test_subchannel(uint32_t gr1, uint8_t* irb) = 0;
  virtual ServiceAnswer store_subchannel(uint32_t gr1, uint8_t* schib) = 0;
  virtual ServiceAnswer modify_subchannel(uint32_t gr1, const uint8_t* schib) = 0;
  virtual ServiceAnswer clear_subchannel(uint32_t gr1) = 0;
  virtual ServiceAnswer halt_subchannel(uint32_t gr1) = 0;
  virtual ServiceAnswer resume_subchannel(uint32_t gr1) = 0;
  virtual ServiceAnswer cancel_subchannel(uint32_t gr1) = 0;
  virtual ServiceAnswer channel_subsystem_call(uint64_t request) = 0;
  virtual ServiceAnswer signal_adapter(uint64_t& gr0, uint64_t gr1, uint64_t gr2, uint64_t gr3) = 0;
  // Takes the pending I/O interruption of highest priority among the subclasses in `isc_mask`
  // (bit 0x80 is subclass 0).
  virtual std::optional<IoInterruptionWords> take_io_interruption(uint8_t isc_mask) = 0;

  // For the delivery between instructions: whether an I/O interruption of a subclass in
  // `isc_mask` is pending.
  virtual bool io_interruption_pending(uint8_t isc_mask) const = 0;

  // RESET CHANNEL PATH of `chpid`.
  virtual ServiceAnswer reset_channel_path(uint8_t chpid) = 0;
  // STORE CHANNEL REPORT WORD: the oldest channel-report word not yet stored, if any.
  virtual std::optional<uint32_t> take_channel_report() = 0;
  // The machine-check condition of a pending channel report, which the first processor that
  // takes it ends.
  virtual bool channel_report_pending() const = 0;
  // Whether an I/O interruption or a channel report may be pending, for a look without the big
  // lock: any thread may ask. A false is stale only until the kick that follows the change.
  virtual bool floating_interruption_may_be_pending() const { return true; }
  virtual bool take_channel_report_condition() = 0;

  // SERVICE CALL; its completion comes as a service-signal external interruption, whose
  // parameter the delivery takes here.
  virtual ServiceAnswer service_call(uint32_t command, uint64_t sccb) = 0;
  virtual std::optional<uint32_t> take_service_signal() = 0;
  // Whether a service signal may be pending, for a look without the big lock: any thread may ask.
  // It turns true before the processors get their pending bits.
  virtual bool service_signal_may_be_pending() const { return true; }

  // DIAGNOSE `code` with GR R1 and GR R3 (both of them, whatever the code makes of them), and
  // GR2 to GR5 for the codes that take their operands there.
  virtual DiagnoseAnswer diagnose(const CpuState& env, uint16_t code, unsigned r1, unsigned r3) = 0;

  // SIGNAL PROCESSOR from `sender` to the processor with `address`.
  virtual SigpResult signal_processor(CpuState& sender, uint16_t address, SigpOrder order,
                                      uint64_t parameter) = 0;

  virtual const SystemIdentity& identity() const = 0;

  // Purges what `purge` names from the TLBs of the processors other than `sender` before it
  // returns.
  virtual void purge_other_tlbs(const CpuState& sender, const TlbPurge& purge) = 0;

  // After `setter` has set the TOD clock, which every processor shares: the comparator conditions
  // of the others follow (s390_rearm_other_comparators).
  virtual void rearm_other_comparators(const CpuState& setter) = 0;

 protected:
  ~SystemServices() = default;
};

}  // namespace tormel::engine::s390x
