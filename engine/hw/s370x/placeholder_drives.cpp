/*
 * Stands in for disk and tape drives with one class registered under two type names. Such a drive
 * realizes with a warning, fails ordinary commands with unit check, and explains itself through
 * SENSE as needing intervention.
 */
#include "engine/hw/s370x/placeholder_drives.h"

#include "engine/hw/s370x/character_device.h"
#include "engine/platform/backends.h"

namespace tormel::engine::s370x {
namespace {

class NotReadyDrive : public S370Device {
 public:
  using S370Device::S370Device;

  static void class_init(ObjectClass& klass) { klass.add_field("drive", &NotReadyDrive::drive_); }

  bool realize(EngineError& error) override {
    if (!S370Device::realize(error)) return false;
    // Only a warning: `realize` still succeeds, so a configuration with such a drive can start.
    error_report(fmt::format("warning: {} {:03x} is not emulated and stays not ready", type().name,
                             devaddr()));
    return true;
  }

  int exec(uint8_t command, S370ChannelProgram& program) override {
    // No sense byte is recorded, because SENSE gives the same constant answer each time.
    if (command != kCommandSense) return kUnitCheck | kDeviceEnd;
    const uint8_t sense[] = {kSenseInterventionRequired};
    program.write_storage(sense);
    return kDeviceEnd;
  }

 private:
  Link<BlockBackend> drive_;
};

constexpr TypeInfo drive_type(std::string_view name) {
  return {name, &S370Device::kType, &NotReadyDrive::class_init, &instance_of<NotReadyDrive>};
}

constexpr TypeInfo kDasd = drive_type("s370-dasd");
constexpr TypeInfo kTape = drive_type("s370-tape");

}  // namespace

void register_placeholder_drives(TypeRegistry& registry) {
  registry.add(kDasd);
  registry.add(kTape);
}

}  // namespace tormel::engine::s370x
