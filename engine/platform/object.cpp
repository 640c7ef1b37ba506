#include "engine/platform/object.h"

#include <algorithm>

namespace tormel::engine {
namespace {
std::vector<Object*> named_objects;
}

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

Object::~Object() {
  if (!id_.empty()) std::erase(named_objects, this);
}

void Object::set_id(std::string id) {
  id_ = std::move(id);
  if (!id_.empty()) named_objects.push_back(this);
}

Object* object_find(const TypeInfo& base, std::string_view id) {
  const auto found = std::ranges::find_if(named_objects, [&](const Object* object) {
    return object->id() == id && object->type().is_a(base);
  });
  return found == named_objects.end() ? nullptr : *found;
}

bool Object::set_property(std::string_view name, std::string_view text, EngineError& error) {
  const Property* found = class_.find_property(name);
  if (found == nullptr) return error.set("property '{}.{}' not found", type_.name, name);
  return found->set(*this, text, error);
}

std::optional<std::string> Object::property(std::string_view name) const {
  const Property* found = class_.find_property(name);
  if (found == nullptr) return std::nullopt;
  return found->get(*this);
}

std::unique_ptr<Object> TypeRegistry::create(const TypeInfo& base, std::string_view name) const {
  for (const TypeInfo* type : types_) {
    if (type->name == name && type->is_a(base) && type->instance_init != nullptr) {
      return type->instance_init(*type);
    }
  }
  return nullptr;
}

}  // namespace tormel::engine
