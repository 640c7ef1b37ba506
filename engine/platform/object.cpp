#include "engine/platform/object.h"

#include <algorithm>

namespace tormel::engine {

bool TypeInfo::is_a(const TypeInfo& ancestor) const {
  return this == &ancestor || (parent != nullptr && parent->is_a(ancestor));
}

ObjectClass::ObjectClass(const TypeInfo& type) { initialise(type); }

void ObjectClass::initialise(const TypeInfo& type) {
  if (type.parent != nullptr) initialise(*type.parent);
  if (type.class_init != nullptr) type.class_init(*this);
}

const Property* ObjectClass::find_property(std::string_view name) const {
  const auto found = std::ranges::find(properties_, name, &Property::name);
  return found == properties_.end() ? nullptr : &*found;
}

bool Object::set_property(std::string_view name, std::string_view text, Error& error) {
  const Property* found = class_.find_property(name);
  if (found == nullptr) return error.set("property '{}.{}' not found", type_.name, name);
  return found->set(*this, text, error);
}

std::optional<std::string> Object::property(std::string_view name) const {
  const Property* found = class_.find_property(name);
  if (found == nullptr) return std::nullopt;
  return found->get(*this);
}

std::vector<const TypeInfo*> TypeRegistry::list(const TypeInfo& base) const {
  std::vector<const TypeInfo*> found;
  for (const TypeInfo* type : types_) {
    if (type->instance_init != nullptr && type->is_a(base)) found.push_back(type);
  }
  std::ranges::sort(found, {}, &TypeInfo::name);
  return found;
}

std::unique_ptr<Object> TypeRegistry::create(std::string_view name, const TypeInfo& base) const {
  for (const TypeInfo* type : list(base)) {
    if (type->name == name) return type->instance_init(*type);
  }
  return nullptr;
}

}  // namespace tormel::engine
