#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/hw/s390x/css.h"
#include "engine/platform/chardev.h"
#include "engine/platform/guest_memory.h"

// The service processor behind SERVICE CALL: machine information, and the event channel that
// carries the consoles and the request to shut down. A command completes at once; the guest learns
// of it through a service-signal external interruption whose parameter is the SCCB's address.
namespace tormel::engine::s390x {

inline constexpr uint32_t kSclpReadCpuInfo = 0x00010001;
inline constexpr uint32_t kSclpReadScpInfo = 0x00020001;
inline constexpr uint32_t kSclpReadScpInfoForced = 0x00120001;
inline constexpr uint32_t kSclpWriteEventData = 0x00760005;
inline constexpr uint32_t kSclpReadEventData = 0x00770005;
inline constexpr uint32_t kSclpWriteEventMask = 0x00780005;

// Response codes in the SCCB header.
inline constexpr uint16_t kSclpNormalReadCompletion = 0x0010;
inline constexpr uint16_t kSclpNormalCompletion = 0x0020;
inline constexpr uint16_t kSclpBoundaryViolation = 0x0100;
inline constexpr uint16_t kSclpInvalidCommand = 0x01F0;
inline constexpr uint16_t kSclpInsufficientLength = 0x0300;
inline constexpr uint16_t kSclpInvalidFunction = 0x40F0;
inline constexpr uint16_t kSclpNoEventBuffers = 0x60F0;
inline constexpr uint16_t kSclpEventBufferSyntaxError = 0x73F0;
inline constexpr uint16_t kSclpInvalidMaskLength = 0x74F0;

// Event types.
inline constexpr uint8_t kEventOperatorCommand = 0x01;
inline constexpr uint8_t kEventMessage = 0x02;
inline constexpr uint8_t kEventVt220 = 0x1A;
inline constexpr uint8_t kEventSignalQuiesce = 0x1D;

// The mask bit of an event type, in masks of up to 64 bits; type 1 is the leftmost.
constexpr uint64_t event_mask_bit(uint8_t type) { return uint64_t{1} << (64 - type); }

// The external interruption code of a service signal.
inline constexpr uint16_t kExternalServiceSignal = 0x2401;
// In the interruption parameter: events wait to be read.
inline constexpr uint32_t kServiceSignalEventPending = 0x1;

struct SclpMachineInfo {
  uint64_t ram_size = 0;
  uint32_t cpus = 1;
  std::string loadparm;
};

// REQUIRES: the big lock.
class Sclp {
 public:
  Sclp(GuestMemory& ram, SclpMachineInfo info) : ram_(ram), info_(std::move(info)) {}

  // SERVICE CALL from the supervisor state with the command word of R1 and the SCCB address of
  // R2: condition code 0 when the command was accepted, 2 while the completion of the one before
  // is not taken, or a program interruption (addressing, specification) that suppresses it.
  IoResult service_call(uint64_t sccb, uint32_t command);

  // The processor takes a pending service signal when it is enabled for it; the parameter. Any
  // thread may ask whether one is pending, without the big lock.
  bool service_signal_pending() const { return signal_pending_; }
  std::optional<uint32_t> take_service_signal();
  // Called when a service signal becomes pending, to wake a processor.
  std::function<void()> on_service_signal;

  // The console that line-mode and VT220 output go to, and whose input comes here.
  void attach_console(CharFrontend* console) { console_ = console; }
  bool has_console() const { return console_ != nullptr; }
  void console_input(std::string_view bytes);

  // Asks the guest to shut down. False when it has not asked for the event, so it cannot hear it.
  bool signal_quiesce();

  // A system reset forgets the guest's masks and its unread events. Input that no guest has been
  // given yet stays held for the next one.
  void reset();

  uint64_t guest_receive_mask() const { return guest_receive_; }

 private:
  struct Event {
    uint8_t type;
    std::string data;
  };

  // Typed input kept for a console whose event the guest does not take yet (before its receive
  // mask is set, or while it is masked), up to a bound; the oldest is kept.
  struct HeldInput {
    std::string bytes;
    bool full = false;  // the bound was hit and logged since it was last handed over
  };

  uint16_t read_scp_info(uint64_t sccb, uint16_t length);
  uint16_t read_cpu_info(uint64_t sccb, uint16_t length);
  uint16_t write_event_mask(uint64_t sccb, uint16_t length);
  uint16_t write_event_data(uint64_t sccb, uint16_t length);
  uint16_t read_event_data(uint64_t sccb, uint16_t length);
  void write_message(const uint8_t* buffer, size_t length);
  bool events_for_guest() const;
  bool guest_takes(uint8_t type) const { return (guest_receive_ & event_mask_bit(type)) != 0; }
  void terminal_input(std::string_view bytes);
  void command_input(std::string_view bytes);
  void command_event(std::string data);
  void release_held_input();
  void post(Event event);
  void raise(uint32_t parameter);

  uint8_t* at(uint64_t address) const { return ram_.data() + address; }

  GuestMemory& ram_;
  const SclpMachineInfo info_;
  CharFrontend* console_ = nullptr;
  uint64_t guest_receive_ = 0;
  uint64_t guest_send_ = 0;
  std::deque<Event> events_;
  HeldInput held_terminal_;
  HeldInput held_commands_;
  bool unread_full_ = false;  // unread terminal input hit its bound since the guest last read it
  size_t unread_commands_ = 0;  // bytes of operator command events not read yet
  bool commands_full_ = false;  // they hit their bound since the guest last read one
  std::string pending_line_;  // operator input up to its end of line
  bool after_return_ = false;  // a line feed right after it ends no second line
  std::optional<uint32_t> signal_;
  std::atomic<bool> signal_pending_ = false;  // whether `signal_` holds one
  bool completion_pending_ = false;
};

}  // namespace tormel::engine::s390x
