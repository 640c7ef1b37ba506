#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/hw/tn3270/tn3270_stream.h"
#include "engine/platform/chardev.h"

// A local 3270 display whose screen and keyboard are a TN3270 client: the command set and the
// client's side, for the channel devices of both engines, which add how their channel moves data
// and presents status.
namespace tormel::engine::tn3270 {

// What SENSE ID returns: control unit 3274 model 1D, display 3278 model 2.
inline constexpr uint16_t kControlUnitType = 0x3274;
inline constexpr uint8_t kControlUnitModel = 0x1D;
inline constexpr uint16_t kDeviceType = 0x3278;
inline constexpr uint8_t kDeviceModel = 0x02;
inline constexpr uint8_t kSenseIdBytes[] = {0xFF, 0x32, 0x74, 0x1D, 0x32, 0x78, 0x02};

// The data of the CCW that runs.
class DataArea {
 public:
  virtual ~DataArea() = default;
  // Fetches as much as the CCW offers and `bytes` holds; returns how many.
  virtual size_t fetch(std::span<uint8_t> bytes) = 0;
  // Stores what the CCW takes of `bytes`.
  virtual void store(std::span<const uint8_t> bytes) = 0;
  // False once the channel refused a transfer (an address outside storage, say).
  virtual bool ok() const { return true; }
};

// What the display tells the device that carries it, from the main loop.
class DisplayEvents {
 public:
  virtual ~DisplayEvents() = default;
  // A client arrived: device end, as a device that comes online presents it.
  virtual void terminal_connected() = 0;
  // The client sent a record: a read that waits takes it (`deliver_record`), else attention.
  virtual void record_arrived() = 0;
  // The client went: a read that waits ends with intervention required.
  virtual void terminal_lost() = 0;
};

// How a command ends.
enum class Ending {
  kDone,           // device end
  kAwaitRecord,    // a read that the client's next record ends; the device stays busy
  kNotReady,       // no client: unit check, intervention required
  kCommandReject,  // unit check, command reject
  kOperationCheck, // unit check, operation check: structured fields to a plain terminal
  kDataFault,      // the channel refused the CCW's data; nothing went to the client
};

class Display3270 {
 public:
  Display3270(CharFrontend& line, DisplayEvents& events) : line_(line), events_(events) {}
  Display3270(const Display3270&) = delete;
  Display3270& operator=(const Display3270&) = delete;

  // Takes the character device's input and events; called at realize, once it is bound.
  void attach();

  // Runs any command but SENSE and SENSE ID, which the channel devices answer themselves.
  Ending run(uint8_t command, DataArea& data);
  // Stores the record for the read that waits: false when there is none, as when the client went.
  bool deliver_record(DataArea& data);
  // Forgets a record that no read has taken, at halt and reset.
  void forget_record() { record_.reset(); }

  bool terminal_present() const { return terminal_present_; }
  bool record_waiting() const { return record_.has_value(); }

 private:
  Ending write(uint8_t remote_command, DataArea& data);
  Ending send(uint8_t remote_command, std::span<const uint8_t> data, Ending when_sent);

  void receive(std::string_view bytes);
  void connect_terminal();
  void drop_terminal();

  CharFrontend& line_;
  DisplayEvents& events_;
  Tn3270Parser parser_;
  bool terminal_present_ = false;
  bool extended_ = false;                       // the terminal takes structured fields
  std::optional<std::vector<uint8_t>> record_;  // received and not yet read
};

}  // namespace tormel::engine::tn3270
