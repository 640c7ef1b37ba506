#include "engine/platform/chardev.h"

#include "engine/platform/chardev_socket.h"

namespace tormel::engine {
namespace {

class FileChardev : public Chardev {
 public:
  static const TypeInfo kType;

  FileChardev() : Chardev(kType) {}

  bool realize(EngineError& error) override {
    if (path_.empty()) return error.set("a file needs a path");
    return Chardev::realize(error) && file_.open(path_, append_, error);
  }

 private:
  static void class_init(ObjectClass& klass) {
    klass.add_field("path", &FileChardev::path_);
    klass.add_field("append", &FileChardev::append_);
  }

  bool write_all(std::string_view bytes) override { return file_.write_all(bytes); }

  std::string path_;
  bool append_ = false;
  OutputFile file_;
};

const TypeInfo FileChardev::kType{.name = "chardev-file",
                                  .parent = &Chardev::kType,
                                  .class_init = &class_init,
                                  .instance_init = &instance_of<FileChardev>};

}  // namespace

const TypeInfo Chardev::kType{.name = "chardev", .class_init = &class_init};

void Chardev::class_init(ObjectClass& klass) {
  klass.add_field("logfile", &Chardev::logfile_, "file that gets a copy of all output");
  klass.add_field("logappend", &Chardev::logappend_, "keep what the log file already holds");
}

bool Chardev::realize(EngineError& error) {
  return logfile_.empty() || log_.open(logfile_, logappend_, error);
}

void Chardev::deliver_input(std::string_view bytes) {
  if (frontend_ != nullptr && frontend_->on_input_) frontend_->on_input_(bytes);
}

void Chardev::deliver_event(CharEvent event) {
  if (frontend_ != nullptr && frontend_->on_event_) frontend_->on_event_(event);
}

void Chardev::deliver_drained() {
  if (frontend_ != nullptr && frontend_->on_drained_) frontend_->on_drained_();
}

bool CharFrontend::bind(Chardev& chardev, EngineError& error) {
  if (chardev.frontend_ != nullptr) {
    return error.set("cannot take '{}', it is in use", chardev.id());
  }
  unbind();
  chardev_ = &chardev;
  chardev_->frontend_ = this;
  return true;
}

void CharFrontend::unbind() {
  if (chardev_ != nullptr) chardev_->frontend_ = nullptr;
  chardev_ = nullptr;
}

void CharFrontend::set_handlers(std::function<void(std::string_view)> on_input,
                                std::function<void(CharEvent)> on_event) {
  on_input_ = std::move(on_input);
  on_event_ = std::move(on_event);
}

bool CharFrontend::write_all(std::string_view bytes) {
  if (chardev_ == nullptr) return false;
  if (chardev_->log_.is_open()) chardev_->log_.write_all(bytes);
  return chardev_->write_all(bytes);
}

void register_chardev_types(TypeRegistry& registry) {
  registry.add(FileChardev::kType);
  registry.add(SocketChardev::kType);
}

}  // namespace tormel::engine
