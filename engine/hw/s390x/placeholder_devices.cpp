/*
 * Adds placeholder device types to a registry from a constant table, in which a type's class hook
 * declares the properties it holds by calling smaller hooks, so the 3270 terminal gets both a
 * device number and a character device link.
 */
#include "engine/hw/s390x/placeholder_devices.h"

#include "engine/platform/backends.h"
#include "engine/platform/chardev.h"
#include "engine/platform/placeholder.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine {
namespace {

using Held = PlaceholderDevice;

void ccw_device(ObjectClass& klass) { Held::hold<std::string>(klass, {"devno"}); }

void console(ObjectClass& klass) { Held::hold<Link<Chardev>>(klass, {"chardev"}); }

void terminal(ObjectClass& klass) {
  ccw_device(klass);
  console(klass);
}

constexpr TypeInfo kTypes[] = {
    Held::type_named("x-terminal3270", terminal),
};

}  // namespace

void register_ccw_placeholder_devices(TypeRegistry& registry) {
  for (const TypeInfo& type : kTypes) registry.add(type);
}

}  // namespace tormel::engine
