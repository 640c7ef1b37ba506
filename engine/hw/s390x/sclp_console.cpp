/*
 * Ties a character device to the machine's service processor: realize hands chardev_ over as the
 * output side and sends bytes that arrive on it to Sclp::console_input.
 */
#include "engine/hw/s390x/sclp_console.h"

#include "engine/hw/s390x/sclp.h"
#include "engine/hw/s390x/tormel_ccw.h"

namespace tormel::engine::s390x {

const TypeInfo SclpConsole::kType{.name = "sclpconsole",
                                  .parent = &Device::kType,
                                  .class_init = &SclpConsole::class_init,
                                  .instance_init = &instance_of<SclpConsole>};

void SclpConsole::class_init(ObjectClass& klass) {
  klass.description = "VT220 terminal and line-mode console of the service processor";
  klass.add_field("chardev", &SclpConsole::chardev_);
}

SclpConsole::SclpConsole() : Device(kType) {}

SclpConsole::~SclpConsole() {
  // Sclp holds a bare pointer to chardev_, so it is cleared before that member is destroyed. sclp_
  // stays null when realize refuses, so a second console turned away does not detach the first.
  if (sclp_ != nullptr) sclp_->attach_console(nullptr);
}

bool SclpConsole::realize(EngineError& error) {
  auto* machine = dynamic_cast<S390CcwMachine*>(this->machine());
  if (machine == nullptr || machine->sclp() == nullptr) {
    return error.set("sclpconsole needs a z/Architecture machine");
  }
  if (machine->sclp()->has_console()) return error.set("the machine has a service processor console already");
  sclp_ = machine->sclp();
  sclp_->attach_console(&chardev_);
  chardev_.set_handlers([this](std::string_view bytes) { sclp_->console_input(bytes); });
  return true;
}

}  // namespace tormel::engine::s390x
