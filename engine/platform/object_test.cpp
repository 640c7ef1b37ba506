/*
 * Exercises type lookup, inherited properties, ids and lifetimes with small device types made for
 * the purpose. Gadget declares the properties and is abstract, kLamp makes it concrete without a
 * C++ class of its own, and Counted counts the runs of its class initialiser. Links to character
 * devices are resolved through the container that the owning object is in.
 */
#include "engine/platform/object.h"

#include "engine/platform/device.h"
#include "engine/platform/test_support.h"
#include "test/support/expect.h"

namespace tormel::engine {
namespace {

struct Gadget : Device {
  static void class_init(ObjectClass& klass) {
    klass.add_field("address", &Gadget::address);
    klass.add_field("size", &Gadget::size);
    klass.add_field("lit", &Gadget::lit);
    klass.add_field("chardev", &Gadget::chardev);
  }
  // With no instance_init the type is abstract, so the registry will not create it.
  static constexpr TypeInfo kType{"gadget", &Device::kType, &class_init};

  using Device::Device;

  uint16_t address = 7;
  ByteSize size;
  bool lit = false;
  CharFrontend chardev;
};

// No class initialiser of its own: a lamp's properties all come from its ancestors.
constexpr TypeInfo kLamp{"lamp", &Gadget::kType, nullptr, &instance_of<Gadget>};

TEST(ObjectTest, RegistryMakesOnlyConcreteTypesOfTheAskedKind) {
  TypeRegistry types;
  types.add(Gadget::kType);
  types.add(kLamp);
  EXPECT_NE(types.create(Device::kType, "lamp"), nullptr);
  EXPECT_EQ(types.create(Device::kType, "gadget"), nullptr);
  EXPECT_EQ(types.create(Chardev::kType, "lamp"), nullptr);
}

TEST(ObjectTest, InheritedPropertiesTakeValidTextAndKeepTheirValueOtherwise) {
  // The last column is the value read back, which after a refusal is still the initial one. 65536
  // is one too many for 16 bits, and 16777216T is 2^24 * 2^40 = 2^64, one too many for 64.
  const struct {
    const char* name;
    const char* text;
    bool accepted;
    const char* value;
  } cases[] = {
      {"address", "0x00c", true, "12"},  {"address", "65535", true, "65535"},
      {"address", "65536", false, "7"},  {"address", "-1", false, "7"},
      {"address", "0x", false, "7"},     {"address", "", false, "7"},
      {"size", "3M", true, "3145728"},   {"size", "1048576", true, "1048576"},
      {"size", "16777216T", false, "0"}, {"size", "M", false, "0"},
      {"lit", "on", true, "on"},         {"lit", "1", false, "off"},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that no accepted value carries over to the next.
    Gadget lamp(kLamp);
    EngineError error;
    EXPECT_EQ(lamp.set_property(c.name, c.text, error), c.accepted) << c.name << "=" << c.text;
    EXPECT_EQ(lamp.property(c.name), c.value) << c.name << "=" << c.text;
  }
}

TEST(ObjectTest, ACharacterDeviceServesOneDeviceAtATime) {
  ObjectContainer objects;
  FakeChardev line(objects, "line");
  Gadget second(kLamp);
  objects.add(second);
  {
    // The inner scope ends the first holder, which must release the line for the last configure to
    // succeed.
    Gadget first(kLamp);
    objects.add(first);
    EXPECT_EQ(configure(first, {{"chardev", "line"}}), "");
    EXPECT_EQ(configure(second, {{"chardev", "line"}}),
              "property 'chardev' cannot take 'line', it is in use");
  }
  EXPECT_EQ(configure(second, {{"chardev", "line"}}), "");
}

int counted_class_inits = 0;

struct Counted : Gadget {
  // Adds no properties, so "address" can only come from Gadget's initialiser.
  static void class_init(ObjectClass&) { ++counted_class_inits; }
  static constexpr TypeInfo kType{"counted", &Gadget::kType, &class_init, &instance_of<Counted>};

  using Gadget::Gadget;
};

TEST(ObjectTest, AClassIsInitialisedOncePerTypeAndKeepsItsAncestorsProperties) {
  std::vector<std::unique_ptr<Object>> made;
  for (int i = 0; i < 3; ++i) made.push_back(Counted::kType.instance_init(Counted::kType));
  // Three instances share one class. The count covers the whole program, as classes are never
  // discarded.
  EXPECT_EQ(counted_class_inits, 1);
  EngineError error;
  ASSERT_TRUE(made[0]->set_property("address", "9", error)) << error.message();
  EXPECT_EQ(made[0]->property("address"), "9");
  // The class is shared but the values are not: setting the first object leaves the second at its
  // default.
  EXPECT_EQ(made[1]->property("address"), "7");
}

TEST(ObjectTest, IdsAreFoundOnlyInTheirOwnContainerAndPerBaseType) {
  ObjectContainer first;
  ObjectContainer second;
  FakeChardev first_line(first, "line");
  FakeChardev second_line(second, "line");
  Gadget in_second(kLamp);
  // Shares its id with a character device in the same container; the base type passed to find()
  // tells them apart.
  second.add(in_second, "line");

  EXPECT_EQ(first.find(Chardev::kType, "line"), &first_line);
  EXPECT_EQ(second.find(Chardev::kType, "line"), &second_line);
  EXPECT_EQ(second.find(Device::kType, "line"), &in_second);
  EXPECT_EQ(first.find(Device::kType, "line"), nullptr);
  EXPECT_EQ(first.find(Chardev::kType, ""), nullptr);

  // A link names an object of its owner's container, and nothing outside one.
  Gadget lamp(kLamp);
  // The lamp is in no container yet, so there is nowhere to look the name up.
  EXPECT_EQ(configure(lamp, {{"chardev", "line"}}),
            "property 'chardev' cannot find chardev 'line'");
  // An empty id is enough here: the lamp has to be in the container to find others, not to be
  // found.
  second.add(lamp);
  EXPECT_EQ(configure(lamp, {{"chardev", "line"}}), "");
  EXPECT_EQ(lamp.chardev.chardev(), &second_line);
}

TEST(ObjectTest, ObjectsAndContainersMayEndInEitherOrder) {
  auto objects = std::make_unique<ObjectContainer>();
  auto early = std::make_unique<FakeChardev>(*objects, "early");
  FakeChardev late(*objects, "late");
  early.reset();
  EXPECT_EQ(objects->find(Chardev::kType, "early"), nullptr);
  EXPECT_EQ(objects->find(Chardev::kType, "late"), &late);
  // `late` outlives its container, so its destructor must find a null pointer and not the dead
  // container.
  objects.reset();
  EXPECT_EQ(late.container(), nullptr);
}

}  // namespace
}  // namespace tormel::engine
