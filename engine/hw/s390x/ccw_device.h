#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/hw/s390x/css.h"
#include "engine/platform/device.h"

namespace tormel::engine::s390x {

// A device number as the command line gives it: "fe.0.0100" (channel subsystem, subchannel set,
// device number, all hexadecimal).
struct BusId {
  uint8_t cssid = kVirtualCssid;
  uint8_t ssid = 0;
  uint16_t devno = 0;
};

bool parse_value(std::string_view text, BusId& value, EngineError& error);
std::string format_value(const BusId& value);

// A machine whose devices go on a channel subsystem.
class CssMachine {
 public:
  virtual ~CssMachine() = default;

  // Null until the machine is realized.
  virtual ChannelSubsystem* channel_subsystem() = 0;
};

// A channel-attached device: one subchannel of the machine's channel subsystem.
class CcwDevice : public Device, public SubchannelDevice {
 public:
  static const TypeInfo kType;

  using Device::Device;
  ~CcwDevice() override;

  Subchannel* subchannel() const { return sch_; }
  const std::optional<BusId>& devno() const { return devno_; }
  // Eight bytes, or empty when not given.
  const std::string& loadparm() const { return loadparm_; }

  // Resets the subchannel.
  void reset() override;

  // The device's place in the boot order, when it may be booted from: lowest first.
  virtual std::optional<uint32_t> boot_index() const { return std::nullopt; }

 protected:
  // Creates the subchannel at the device number (or the first free one) and gives it a virtual
  // SCHIB on the first free channel path of the type.
  bool create_subchannel(const SenseId& id, uint8_t chpid_type, EngineError& error);
  void destroy_subchannel();

 private:
  static void class_init(ObjectClass& klass);
  bool set_loadparm(std::string loadparm, EngineError& error);

  std::optional<BusId> devno_;
  std::string loadparm_;
  Subchannel* sch_ = nullptr;
};

}  // namespace tormel::engine::s390x
