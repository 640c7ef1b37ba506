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
  static constexpr TypeInfo kType{"gadget", &Device::kType, &class_init};

  using Device::Device;

  uint16_t address = 7;
  ByteSize size;
  bool lit = false;
  CharFrontend chardev;
};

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
    Gadget lamp(kLamp);
    EngineError error;
    EXPECT_EQ(lamp.set_property(c.name, c.text, error), c.accepted) << c.name << "=" << c.text;
    EXPECT_EQ(lamp.property(c.name), c.value) << c.name << "=" << c.text;
  }
}

TEST(ObjectTest, ACharacterDeviceServesOneDeviceAtATime) {
  FakeChardev line("line");
  Gadget second(kLamp);
  {
    Gadget first(kLamp);
    EXPECT_EQ(configure(first, {{"chardev", "line"}}), "");
    EXPECT_EQ(configure(second, {{"chardev", "line"}}),
              "property 'chardev' cannot take 'line', it is in use");
  }
  EXPECT_EQ(configure(second, {{"chardev", "line"}}), "");
}

}  // namespace
}  // namespace tormel::engine
