/*
 * Builds the machine's objects from the parsed command line in two passes. create() goes through
 * the options kind by kind; create_all() and create_one() find the type, register the id, set the
 * properties and append the object to parts_, and the machine is configured last. realize() then
 * walks parts_ in that same order. The first error ends either pass, so a failed call may leave
 * some objects made or realized until the destructor takes them down.
 */
#include "engine/system/assembly.h"

#include "engine/platform/backends.h"
#include "engine/platform/chardev.h"
#include "engine/platform/device.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine {

// What one option makes: a descendant of `base` whose type is named by the option's word between a
// prefix and a suffix.
struct Assembly::Kind {
  // Ids are also checked for duplicates under this type.
  const TypeInfo& base;
  std::string_view noun;
  std::string_view prefix;
  std::string_view suffix;
  // Machines and devices may go without an id.
  bool needs_id = true;
};

// Pops from the back one by one because std::vector does not promise the order in which its own
// destructor destroys the elements.
Assembly::~Assembly() {
  while (!parts_.empty()) parts_.pop_back();
}

bool Assembly::create(const CommandLine& line, const TypeRegistry& types, EngineError& error) {
  if (!line.machine) return error.set("-machine: no machine is chosen, and there is no default");
  const Kind machines{Machine::kType, "machine", "", "-machine", false};
  const Kind devices{Device::kType, "device", "", "", false};
  return create_all(line.user_objects, {UserObject::kType, "object"}, types, error) &&
         create_all(line.chardevs, {Chardev::kType, "chardev", "chardev-"}, types, error) &&
         create_all(line.drives, {BlockBackend::kType, "interface", "drive-"}, types, error) &&
         create_all(line.netdevs, {NetBackend::kType, "netdev", "netdev-"}, types, error) &&
         create_all({*line.machine}, machines, types, error) &&
         create_all(line.devices, devices, types, error) &&
         machine().configure(line.machine_config, error);
}

bool Assembly::create_all(const std::vector<ObjectOption>& options, const Kind& kind,
                          const TypeRegistry& types, EngineError& error) {
  for (const ObjectOption& option : options) {
    if (!create_one(option, kind, types, error)) return error.prepend(option.origin);
  }
  return true;
}

bool Assembly::create_one(const ObjectOption& option, const Kind& kind, const TypeRegistry& types,
                          EngineError& error) {
  // The word "stdio" of a chardev becomes the type "chardev-stdio", while a device's word is used
  // as it stands.
  std::unique_ptr<Object> object =
      types.create(kind.base, fmt::format("{}{}{}", kind.prefix, option.type, kind.suffix));
  if (object == nullptr) return error.set("unknown {} type '{}'", kind.noun, option.type);
  if (kind.needs_id && option.id.empty()) return error.set("parameter 'id' is missing");
  if (objects_.find(kind.base, option.id) != nullptr)
    return error.set("duplicate id '{}'", option.id);
  objects_.add(*object, option.id);
  // The machine comes before every device.
  if (object->type().is_a(Device::kType)) static_cast<Device&>(*object).set_machine(machine());
  // The object has its id, and a device its machine, before the first property is set.
  for (const auto& [name, value] : option.properties.items()) {
    if (!object->set_property(name, value, error)) return false;
  }
  // A drive that cannot be opened is named by its id alone.
  const bool drive = &kind.base == &BlockBackend::kType;
  parts_.push_back({std::move(object), drive ? "-drive id=" + option.id : option.origin});
  return true;
}

bool Assembly::realize(EngineError& error) {
  for (const Part& part : parts_) {
    if (part.object->realize(error)) continue;
    // A machine is refused over several options at once.
    return part.object.get() == &machine() ? false : error.prepend(part.origin);
  }
  return true;
}

}  // namespace tormel::engine
