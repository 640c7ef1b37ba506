/*
 * Turns device bus ids into numbers and back, and ties a channel-attached device to a subchannel
 * of the machine's channel subsystem. create_subchannel settles the device number, registers the
 * subchannel, then finds a channel path and fills in the SCHIB. The subsystem owns the subchannel
 * and the device keeps a plain pointer to it. That pointer is set once all steps have worked and
 * goes back to null in destroy_subchannel, which the destructor also calls, so the subsystem has
 * to outlive the device.
 */
#include "engine/hw/s390x/ccw_device.h"

#include <fmt/format.h>

#include <charconv>

#include "engine/platform/machine.h"
#include "pkg/base/text.h"

namespace tormel::engine::s390x {
namespace {

// The whole text must be hexadecimal digits: from_chars takes no 0x prefix, and the end test
// refuses trailing characters. On failure value may already have been overwritten.
bool parse_hex(std::string_view text, uint32_t maximum, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return failure == std::errc{} && end == text.data() + text.size() && value <= maximum;
}

}  // namespace

bool parse_value(std::string_view text, BusId& value, EngineError& error) {
  const std::vector<std::string_view> parts = Split(text, '.');
  uint32_t cssid = 0;
  uint32_t ssid = 0;
  uint32_t devno = 0;
  // The device number needs exactly four digits, so fe.0.100 is refused, while fe.0.0100 gives
  // 0xFE, 0 and 0x0100.
  if (parts.size() != 3 || !parse_hex(parts[0], 0xFF, cssid) || !parse_hex(parts[1], 0xFF, ssid) ||
      parts[2].size() != 4 || !parse_hex(parts[2], 0xFFFF, devno)) {
    return error.set("'{}' is not a device bus id of the form fe.0.0100", text);
  }
  if (ssid > kMaxSsid) return error.set("subchannel set {:x} is beyond the last, {:x}", ssid, kMaxSsid);
  // The result is written after the last check, so a refused text leaves the caller's value as it
  // was.
  value = {static_cast<uint8_t>(cssid), static_cast<uint8_t>(ssid), static_cast<uint16_t>(devno)};
  return true;
}

std::string format_value(const BusId& value) {
  return fmt::format("{:x}.{:x}.{:04x}", value.cssid, value.ssid, value.devno);
}

const TypeInfo CcwDevice::kType{
    .name = "ccw-device", .parent = &Device::kType, .class_init = &class_init};

void CcwDevice::class_init(ObjectClass& klass) {
  klass.add_field("devno", &CcwDevice::devno_, "Device number, as fe.0.0100");
  klass.add_field("loadparm", &CcwDevice::loadparm_, &CcwDevice::set_loadparm,
                  "Load parameter of this boot device, up to 8 characters");
}

CcwDevice::~CcwDevice() { destroy_subchannel(); }

bool CcwDevice::set_loadparm(std::string loadparm, EngineError& error) {
  if (loadparm.size() > 8) return error.set("loadparm must be at most 8 characters");
  loadparm_ = std::move(loadparm);
  return true;
}

bool CcwDevice::create_subchannel(const SenseId& id, uint8_t chpid_type, EngineError& error) {
  auto* machine = dynamic_cast<CssMachine*>(this->machine());
  ChannelSubsystem* css = machine != nullptr ? machine->channel_subsystem() : nullptr;
  if (css == nullptr) return error.set("a channel-attached device needs a z/Architecture machine");
  BusId bus = devno_.value_or(BusId{});
  // Without a given number the default bus id applies, and the search covers just its subchannel
  // set.
  if (!devno_) {
    const std::optional<uint16_t> free = css->free_devno(bus.ssid);
    if (!free) return error.set("no free device number is left");
    bus.devno = *free;
  }
  Subchannel* sch = css->create_subchannel(bus.cssid, bus.ssid, bus.devno, error);
  if (sch == nullptr) return false;
  const std::optional<uint8_t> chpid = css->first_free_chpid();
  if (!chpid) {
    // The subchannel is already registered here, so it is taken out again or its device number
    // would stay in use.
    css->remove_subchannel(*sch);
    return error.set("No available chpid to use.");
  }
  sch->id = id;
  sch->device = this;
  css->build_virtual_schib(*sch, *chpid, chpid_type);
  sch_ = sch;
  return true;
}

void CcwDevice::destroy_subchannel() {
  if (sch_ == nullptr) return;
  sch_->css().remove_subchannel(*sch_);
  // remove_subchannel destroys the object; clearing the pointer makes a second call harmless.
  sch_ = nullptr;
}

void CcwDevice::reset() {
  if (sch_ != nullptr) sch_->css().reset_subchannel(*sch_);
}

}  // namespace tormel::engine::s390x
