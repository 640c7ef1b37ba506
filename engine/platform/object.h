#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/property_value.h"

// The object model. A type is a C++ class with a `TypeInfo` that names it and its parent; its
// constructor is the instance initialiser, its destructor the finaliser, its hooks are virtual
// functions, and its class initialiser declares the description and the properties:
//
//   const TypeInfo Punch::kType{.name = "s370-punch", .parent = &S370Device::kType,
//                               .class_init = &Punch::class_init,
//                               .instance_init = &instance_of<Punch>};
//   void Punch::class_init(ObjectClass& klass) { klass.add_field("chardev", &Punch::chardev_); }
namespace tormel::engine {

class Object;
class ObjectClass;
class ObjectContainer;

struct TypeInfo {
  std::string_view name;
  const TypeInfo* parent = nullptr;
  void (*class_init)(ObjectClass&) = nullptr;
  // Null for an abstract type.
  std::unique_ptr<Object> (*instance_init)(const TypeInfo&) = nullptr;

  bool is_a(const TypeInfo& ancestor) const;
};

template <typename T>
std::unique_ptr<Object> instance_of([[maybe_unused]] const TypeInfo& type) {
  if constexpr (std::is_constructible_v<T, const TypeInfo&>) {
    return std::make_unique<T>(type);
  } else {
    return std::make_unique<T>();
  }
}

struct Property {
  std::string name;
  std::string description;
  std::function<std::string(const Object&)> get;
  // Leaves the old value when it fails.
  std::function<bool(Object&, std::string_view text, EngineError&)> set;
};

// What all instances of a type share: the work of its ancestors' class initialisers and its own,
// done once per type, when its first instance is made.
class ObjectClass {
 public:
  // The class of `type`, made on first use. Thread-safe; the result lives as long as the program.
  static const ObjectClass& of(const TypeInfo& type);

  explicit ObjectClass(const TypeInfo& type);
  ObjectClass(const ObjectClass&) = delete;
  ObjectClass& operator=(const ObjectClass&) = delete;

  void add_property(Property property) { properties_.push_back(std::move(property)); }

  // A property that is a plain member.
  template <typename T, typename Value>
  void add_field(std::string name, Value T::*field, std::string help = {}) {
    add_property({name, std::move(help),
                  [field](const Object& object) {
                    return format_value(static_cast<const T&>(object).*field);
                  },
                  [field, name](Object& object, std::string_view text, EngineError& error) {
                    return parse_property(object, name, text, static_cast<T&>(object).*field,
                                          error);
                  }});
  }

  // A property whose setter checks the parsed value before it stores it in the member.
  template <typename T, typename Stored, typename Value>
  void add_field(std::string name, Stored T::*field, bool (T::*setter)(Value, EngineError&),
                 std::string help = {}) {
    add_field(name, field, std::move(help));
    properties_.back().set = [setter, name](Object& object, std::string_view text,
                                            EngineError& error) {
      std::remove_cvref_t<Value> value{};
      return parse_property(object, name, text, value, error) &&
             (static_cast<T&>(object).*setter)(std::move(value), error);
    };
  }

  const Property* find_property(std::string_view name) const;

  // A value that names other objects looks for them among those of the owner's container.
  template <typename Value>
  static bool parse_property(const Object& owner, std::string_view name, std::string_view text,
                             Value& value, EngineError& error);

  std::string description;

 private:
  void initialise(const TypeInfo& type);

  std::vector<Property> properties_;
};

class Object {
 public:
  explicit Object(const TypeInfo& type) : type_(type), class_(ObjectClass::of(type)) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  const TypeInfo& type() const { return type_; }

  // The name by which the command line and QMP refer to the object; may be empty. It is given by
  // the container, on the main thread.
  const std::string& id() const { return id_; }
  // Where the object and those it names are found; null until it is added to one.
  ObjectContainer* container() const { return container_; }

  bool set_property(std::string_view name, std::string_view text, EngineError& error);
  // Nothing when the type has no such property.
  std::optional<std::string> property(std::string_view name) const;

  // Puts the object to work once its properties are set.
  virtual bool realize(EngineError&) { return true; }

 private:
  friend class ObjectContainer;

  const TypeInfo& type_;
  const ObjectClass& class_;
  std::string id_;
  ObjectContainer* container_ = nullptr;
};

// The objects of one machine, which name one another by id. It does not own them; each leaves it
// when it is destroyed, and each that outlives it is left in no container. REQUIRES: the main
// thread.
class ObjectContainer {
 public:
  ObjectContainer() = default;
  ObjectContainer(const ObjectContainer&) = delete;
  ObjectContainer& operator=(const ObjectContainer&) = delete;
  ~ObjectContainer();

  // Takes the object in under its id, which may be empty, from any container it was in.
  void add(Object& object, std::string id = {});
  // The descendant of `base` with that id, or null. Each base type has its own space of ids.
  Object* find(const TypeInfo& base, std::string_view id) const;

 private:
  friend class Object;

  void remove(Object& object);

  std::vector<Object*> objects_;
};

// The value of a property that names another object, which must outlive it.
template <typename T>
struct Link {
  T* target = nullptr;
};

template <typename T>
bool parse_value(const ObjectContainer* objects, std::string_view id, Link<T>& link,
                 EngineError& error) {
  Object* found = objects != nullptr ? objects->find(T::kType, id) : nullptr;
  if (found == nullptr) return error.set("cannot find {} '{}'", T::kType.name, id);
  link.target = static_cast<T*>(found);
  return true;
}

template <typename T>
std::string format_value(const Link<T>& link) {
  return link.target != nullptr ? link.target->id() : "";
}

template <typename Value>
bool ObjectClass::parse_property(const Object& owner, std::string_view name, std::string_view text,
                                 Value& value, EngineError& error) {
  bool parsed = false;
  if constexpr (requires { parse_value(owner.container(), text, value, error); }) {
    parsed = parse_value(owner.container(), text, value, error);
  } else {
    parsed = parse_value(text, value, error);
  }
  return parsed || error.set("property '{}' {}", name, error.message());
}

// The types that a program offers on its command line.
class TypeRegistry {
 public:
  void add(const TypeInfo& type) { types_.push_back(&type); }

  // A new instance of the descendant of `base` with that name; null when there is none.
  std::unique_ptr<Object> create(const TypeInfo& base, std::string_view name) const;
  // The names of the descendants of `base` that can be created, sorted.
  std::vector<std::string_view> names(const TypeInfo& base) const;

 private:
  std::vector<const TypeInfo*> types_;
};

}  // namespace tormel::engine
