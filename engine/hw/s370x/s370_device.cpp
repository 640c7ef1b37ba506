/*
 * Ties a device to the machine's channel, which `realize` attaches it to and the destructor
 * detaches it from, and hands the device's status to that channel.
 */
#include "engine/hw/s370x/s370_device.h"

#include "engine/hw/s370x/s370_channel.h"
#include "engine/platform/machine.h"

namespace tormel::engine::s370x {

const TypeInfo S370Device::kType{
    .name = "s370-device", .parent = &Device::kType, .class_init = &class_init};

void S370Device::class_init(ObjectClass& klass) {
  klass.add_field("devaddr", &S370Device::devaddr_, "channel and unit, as 0x00c");
}

S370Device::~S370Device() {
  if (channel_ != nullptr) channel_->detach(*this);
}

bool S370Device::realize(EngineError& error) {
  auto* machine = dynamic_cast<S370ChannelMachine*>(this->machine());
  S370Channel* channel = machine != nullptr ? machine->channel() : nullptr;
  if (channel == nullptr) return error.set("a System/370 device needs the System/370 machine");
  if (!channel->attach(*this, error)) return false;
  // Set only once `attach` has succeeded, so the destructor does not detach a device that the
  // channel refused.
  channel_ = channel;
  return true;
}

void S370Device::reset() {
  // Goes first, so a `complete` that arrives during `halt` finds no program to resume.
  active_.reset();
  halt();
}

void S370Device::complete(int unit_status) {
  if (active_ != nullptr) channel_->resume(*this, unit_status);
}

void S370Device::post_status(uint8_t unit_status) {
  if (channel_ != nullptr) channel_->queue_unsolicited(*this, unit_status);
}

}  // namespace tormel::engine::s370x
