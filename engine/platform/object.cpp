/*
 * Implements the object model: types form a parent chain, a class per type holds the properties,
 * and containers let objects find one another by id. Setting a property by name goes from the
 * object to its class, whose stored setter parses the text. Objects and containers point at each
 * other, so whichever is destroyed first clears the other's pointer to it.
 */
#include "engine/platform/object.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace tormel::engine {

bool TypeInfo::is_a(const TypeInfo& ancestor) const {
  return this == &ancestor || (parent != nullptr && parent->is_a(ancestor));
}

const ObjectClass& ObjectClass::of(const TypeInfo& type) {
  // Types are static objects, so their classes may live as long as the program.
  static std::mutex mutex;
  // Keyed by address, so two types with equal names stay apart. Class initialisers run with the
  // mutex held, so they must not make objects or call this function.
  static std::map<const TypeInfo*, std::unique_ptr<const ObjectClass>> classes;
  const std::lock_guard lock(mutex);
  std::unique_ptr<const ObjectClass>& found = classes[&type];
  if (found == nullptr) found = std::make_unique<const ObjectClass>(type);
  return *found;
}

ObjectClass::ObjectClass(const TypeInfo& type) { initialise(type); }

void ObjectClass::initialise(const TypeInfo& type) {
  // The root goes first, so a descendant can overwrite the description. Properties are only
  // appended and the first match wins, so reusing an ancestor's property name does not replace it.
  if (type.parent != nullptr) initialise(*type.parent);
  if (type.class_init != nullptr) type.class_init(*this);
}

const Property* ObjectClass::find_property(std::string_view name) const {
  const auto found = std::ranges::find(properties_, name, &Property::name);
  return found == properties_.end() ? nullptr : &*found;
}

Object::~Object() {
  if (container_ != nullptr) container_->remove(*this);
}

ObjectContainer::~ObjectContainer() {
  for (Object* object : objects_) object->container_ = nullptr;
}

void ObjectContainer::add(Object& object, std::string id) {
  // Keeps the object listed once, even when it is added again to the same container.
  if (object.container_ != nullptr) object.container_->remove(object);
  object.id_ = std::move(id);
  object.container_ = this;
  objects_.push_back(&object);
}

// Leaves container_ as it was: add() overwrites it next, and the destructor has no more use for
// it.
void ObjectContainer::remove(Object& object) { std::erase(objects_, &object); }

Object* ObjectContainer::find(const TypeInfo& base, std::string_view id) const {
  // Several objects may have an empty id, so it names none of them.
  if (id.empty()) return nullptr;
  const auto found = std::ranges::find_if(objects_, [&](const Object* object) {
    return object->id() == id && object->type().is_a(base);
  });
  return found == objects_.end() ? nullptr : *found;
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
      // The entry is passed on because several types can share one C++ class and its initialiser.
      return type->instance_init(*type);
    }
  }
  return nullptr;
}

std::vector<std::string_view> TypeRegistry::names(const TypeInfo& base) const {
  std::vector<std::string_view> found;
  for (const TypeInfo* type : types_) {
    if (type->is_a(base) && type->instance_init != nullptr) found.push_back(type->name);
  }
  std::ranges::sort(found);
  return found;
}

}  // namespace tormel::engine
