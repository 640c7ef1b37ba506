#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/hw/s390x/ccw_stream.h"
#include "engine/hw/s390x/css_types.h"
#include "engine/platform/error.h"
#include "engine/platform/guest_memory.h"
#include "engine/platform/main_loop.h"

// The channel subsystem of the z/Architecture machine: subchannels, the I/O instructions, the
// channel-program interpreter and the I/O-interruption queue. Everything here runs with the big
// lock held: the instructions on behalf of the guest, device resumes from bottom halves. An I/O
// thread never touches a subchannel; it schedules its device's bottom half.
namespace tormel::engine::s390x {

class ChannelSubsystem;
class Subchannel;

// The channel subsystem id of every device of this machine.
inline constexpr uint8_t kVirtualCssid = 0xFE;
inline constexpr uint8_t kMaxSsid = 3;
inline constexpr size_t kSenseBytes = 32;
inline constexpr size_t kMaxCiws = 62;

// What SENSE ID returns: the control unit and device types, and command-information words.
struct SenseId {
  uint16_t cu_type = 0;
  uint8_t cu_model = 0;
  uint16_t dev_type = 0;
  uint8_t dev_model = 0;
  std::vector<std::array<uint8_t, 4>> ciws;

  std::vector<uint8_t> bytes() const;
};

// The QDIO state that a device attaches to its data subchannel.
class QdioAdapter {
 public:
  virtual ~QdioAdapter() = default;
  // Back to inactive; called by MODIFY SUBCHANNEL that disables and by subchannel reset.
  virtual void reset() = 0;
  // SIGNAL ADAPTER with bit 0x80000000 of GR0 already cleared: condition code 0 or 3.
  virtual unsigned signal(Subchannel& sch, uint64_t& gr0, uint64_t gr2, uint64_t gr3) = 0;
  // The 32-byte descriptor of Store Subchannel QDIO Data.
  virtual void store_ssqd(const Subchannel& sch, uint8_t* descriptor) const = 0;
};

// What a device hands its subchannel at realize.
class SubchannelDevice {
 public:
  virtual ~SubchannelDevice() = default;

  // One CCW of the device's command set, in format-1 form: 0 (done; command chaining is the
  // interpreter's), -EAGAIN (interpret the CCW at the channel-program address again),
  // -EINPROGRESS (suspend), -EALREADY (deferred: no status, no interruption until the device calls
  // `do_subchannel_work` again), -ENOSYS (command reject), -EIO (end with the status the device
  // set) or any other negative value (channel-program check). It may set the SCSW device status,
  // the SCSW count and the sense bytes.
  virtual int ccw_callback(Subchannel& sch, const Ccw1& ccw) = 0;

  // The work function that the I/O instructions and resumes call.
  virtual int do_subchannel_work(Subchannel& sch);

  // When MODIFY SUBCHANNEL disables the subchannel, and at a reset of an enabled one.
  virtual void disable(Subchannel&) {}

  // Waits for the I/O that deferred the channel program and resumes the program at once, without
  // the main loop: a System Load runs its programs to completion within a reset. False when no
  // I/O of the device was outstanding.
  virtual bool finish_deferred(Subchannel&) { return false; }
};

class Subchannel {
 public:
  Subchannel(ChannelSubsystem& css, uint8_t cssid, uint8_t ssid, uint16_t schid, uint16_t devno);
  Subchannel(const Subchannel&) = delete;
  Subchannel& operator=(const Subchannel&) = delete;
  ~Subchannel();

  ChannelSubsystem& css() const { return css_; }
  uint8_t cssid() const { return cssid_; }
  uint8_t ssid() const { return ssid_; }
  uint16_t schid() const { return schid_; }
  uint16_t devno() const { return devno_; }
  // The subchannel id as GR1 carries it.
  uint32_t sch_id_word() const { return 0x00010000U | static_cast<uint32_t>(ssid_) << 17 | schid_; }

  // Calls the device's work function, or the start function when there is no device.
  int do_subchannel_work();

  Schib schib;
  Orb orb;
  uint32_t channel_prog = 0;
  Ccw1 last_cmd;
  bool last_cmd_valid = false;
  bool ccw_fmt_1 = false;
  uint8_t ccw_no_data_cnt = 0;
  uint8_t ccw_tic_cnt = 0;
  bool ccw_deferred = false;
  bool thinint_active = false;
  std::array<uint8_t, kSenseBytes> sense_data{};
  SenseId id;
  CcwDataStream cds;
  SubchannelDevice* device = nullptr;

  // Set by `attach_qdio`; the adapter is not owned.
  QdioAdapter* qdio_adapter = nullptr;
  std::unique_ptr<BottomHalf> qdio_service;

 private:
  ChannelSubsystem& css_;
  const uint8_t cssid_;
  const uint8_t ssid_;
  const uint16_t schid_;
  const uint16_t devno_;
};

// The result of an I/O instruction: a condition code, or a program interruption that suppresses it.
struct IoResult {
  unsigned cc = 0;
  uint16_t program_interruption = 0;

  bool operator==(const IoResult&) const = default;
};

inline constexpr IoResult cc(unsigned code) { return {.cc = code}; }
inline constexpr IoResult program_interruption(uint16_t code) {
  return {.program_interruption = code};
}

// The fields of a channel-report word.
inline constexpr uint32_t kCrwSolicited = 0x40000000;  // S: the report answers an instruction
inline constexpr uint32_t kCrwOverflow = 0x20000000;   // R: reports were lost after this one
inline constexpr uint32_t kCrwChained = 0x10000000;    // C: the next report belongs to this one
inline constexpr unsigned kCrwSourceShift = 24;        // RSC, four bits
inline constexpr unsigned kCrwRecoveryShift = 16;      // ERC, six bits
inline constexpr uint8_t kCrwSourceSubchannel = 0x3;
inline constexpr uint8_t kCrwSourceChannelPath = 0x4;
inline constexpr uint8_t kCrwRecoveryInitialized = 0x02;

// What an I/O interruption presents: the words of the interruption code.
struct IoInterruption {
  uint32_t sch_id = 0;
  uint32_t intparm = 0;
  uint32_t iiw = 0;  // interruption-identification word: the ISC in bits 2-4
};

class ChannelSubsystem {
 public:
  explicit ChannelSubsystem(GuestMemory& memory);
  ChannelSubsystem(const ChannelSubsystem&) = delete;
  ChannelSubsystem& operator=(const ChannelSubsystem&) = delete;
  ~ChannelSubsystem();

  GuestMemory& memory() const { return memory_; }

  // Devices. A subchannel takes the lowest free number of its set.
  Subchannel* create_subchannel(uint8_t cssid, uint8_t ssid, uint16_t devno, EngineError& error);
  // A device number that no subchannel of the set has; none when the set is full.
  std::optional<uint16_t> free_devno(uint8_t ssid) const;
  void remove_subchannel(Subchannel& sch);
  Subchannel* find(uint8_t ssid, uint16_t schid) const;
  Subchannel* find_devno(uint8_t ssid, uint16_t devno) const;
  // In the order of set and number.
  std::vector<Subchannel*> subchannels() const;
  // The lowest channel path not yet assigned, or none.
  std::optional<uint8_t> first_free_chpid() const;
  // A virtual SCHIB on one channel path of the given type.
  void build_virtual_schib(Subchannel& sch, uint8_t chpid, uint8_t chpid_type);

  // The I/O instructions. `gr1` holds the subchannel id; addresses are absolute.
  IoResult ssch(uint32_t gr1, uint64_t orb_address);
  IoResult tsch(uint32_t gr1, uint64_t irb_address);
  IoResult stsch(uint32_t gr1, uint64_t schib_address);
  IoResult msch(uint32_t gr1, uint64_t schib_address);
  // The same with the operand at a host address, which the caller has checked: for one that a
  // processor gathered from two frames that are not adjacent in absolute storage.
  IoResult ssch_at(uint32_t gr1, const uint8_t* orb_bytes);
  IoResult tsch_at(uint32_t gr1, uint8_t* irb_bytes);
  IoResult stsch_at(uint32_t gr1, uint8_t* schib_bytes);
  IoResult msch_at(uint32_t gr1, const uint8_t* schib_bytes);
  IoResult hsch(uint32_t gr1);
  IoResult csch(uint32_t gr1);
  IoResult rsch(uint32_t gr1);
  // RESET CHANNEL PATH of the path in bits 24-31 of `gr1`, which the caller has checked: cc 3
  // for a path not installed. The reset completes at once, and its channel report is made.
  IoResult rchp(uint32_t gr1);
  // Address 0 stores the interruption code at 184-195, any other the first two words there.
  IoResult tpi(uint64_t address);
  IoResult chsc(uint64_t request_address);
  IoResult siga(uint64_t& gr0, uint64_t gr1, uint64_t gr2, uint64_t gr3);

  // The work function of a virtual subchannel (clear, halt or start, then the interruption).
  int do_start_function(Subchannel& sch);
  void post_io_interrupt(Subchannel& sch);
  void reset_subchannel(Subchannel& sch);
  // Every subchannel, at system reset.
  void reset();

  // QDIO.
  void attach_qdio(Subchannel& sch, QdioAdapter& adapter, std::function<void()> service);
  void detach_qdio(Subchannel& sch);
  // Fills the 32-byte SSQD descriptor; false when there is no such subchannel.
  bool store_ssqd(bool multiple_css, uint8_t cssid, uint8_t ssid, uint16_t schid,
                  uint8_t* descriptor) const;

  // I/O interruptions, for the subclasses enabled in `isc_mask` (bit 0x80 is ISC 0), as CR6 bits
  // 32-39 enable them.
  std::optional<IoInterruption> take_interruption(uint8_t isc_mask = 0xFF);
  bool interruption_pending(uint8_t isc_mask = 0xFF) const;
  // An adapter interruption of subclass `isc` (0-7): one is pending per subclass until taken. It
  // names no subchannel; the interruption-identification word has its adapter bit set.
  void post_adapter_interrupt(uint8_t isc);
  // Called whenever an interruption is queued, for whoever waits for one.
  std::function<void()> on_interruption;

  // Channel reports, in the order they were made. Each makes the machine-check condition of a
  // pending channel report, which one processor takes; STORE CHANNEL REPORT WORD drains the words.
  void make_channel_report(uint32_t crw);
  // STCRW: the oldest word, or none.
  std::optional<uint32_t> take_channel_report();
  bool channel_report_pending() const { return channel_report_pending_; }
  // Whether the condition was pending, which ends it: for the processor that takes it.
  bool take_channel_report_condition() {
    const bool pending = std::exchange(channel_report_pending_, false);
    note_pending();
    return pending;
  }
  // Whether an I/O interruption or a channel report may be pending, for a processor that looks
  // without the big lock. It turns true before `on_interruption` is called.
  bool interruption_may_be_pending() const { return may_be_pending_; }
  // Beyond this many unstored words, reports are lost and the last one kept says so.
  static constexpr size_t kMostChannelReports = 256;
  // TPI's subclass mask, in place of CR6.
  uint8_t tpi_isc_mask = 0xFF;

 private:
  friend class Subchannel;

  // The subchannel that GR1 names, or a program interruption.
  struct Lookup {
    Subchannel* sch = nullptr;
    std::optional<IoResult> failure;
  };
  Lookup lookup(uint32_t gr1) const;
  bool operand_ok(uint64_t address, uint64_t length, uint64_t alignment,
                  std::optional<IoResult>& failure) const;
  template <typename Byte>
  IoResult at_absolute(uint32_t gr1, uint64_t address, uint64_t length,
                       IoResult (ChannelSubsystem::*at)(uint32_t, Byte*));

  void start_function(Subchannel& sch);
  void halt_function(Subchannel& sch);
  void clear_function(Subchannel& sch);
  int interpret_one_ccw(Subchannel& sch, bool suspend_allowed);
  void withdraw_interruption(const Subchannel& sch);
  std::optional<IoInterruption> take_first_interruption(uint8_t isc_mask);
  // After every change of what is pending.
  void note_pending() {
    may_be_pending_ = !interruptions_.empty() || adapter_pending_ != 0 || channel_report_pending_;
  }
  void chsc_ssqd(const uint8_t* request, uint8_t* response);

  GuestMemory& memory_;
  std::map<std::pair<uint8_t, uint16_t>, std::unique_ptr<Subchannel>> subchannels_;
  std::array<bool, 256> chpids_{};
  std::array<uint8_t, 256> chpid_types_{};
  std::deque<Subchannel*> interruptions_;
  uint8_t adapter_pending_ = 0;  // bit 0x80 is subclass 0
  std::deque<uint32_t> channel_reports_;
  bool channel_report_pending_ = false;
  std::atomic<bool> may_be_pending_ = false;
};

// The SCSW ends a CCW with unit check: the status and the status control that say so. The caller
// sets the sense bytes.
void set_unit_check(Subchannel& sch);

}  // namespace tormel::engine::s390x
