/*
 * Connects character devices of the engine to a file or to standard input and output, with an
 * optional log of what is sent. A CharFrontend is bound to at most one Chardev and the other way
 * round, each holding a pointer to the other. Output runs from CharFrontend::write_all through the
 * log to the backend's own write_all; input and events run back through the deliver functions to
 * the handlers set on the frontend. A backend has to be realized before it opens its files or
 * watches for input.
 */
#include "engine/platform/chardev.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "engine/platform/chardev_socket.h"
#include "engine/platform/main_loop.h"

namespace tormel::engine {
namespace {

class FileChardev : public Chardev {
 public:
  static const TypeInfo kType;

  FileChardev() : Chardev(kType) {}

  bool realize(EngineError& error) override {
    if (path_.empty()) return error.set("a file needs a path");
    // The base opens the log first; if that fails, the output file is not touched.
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

// The engine's own standard input and output (-nographic). Output is written through, so a reader
// that stops reading stops the engine's output with it; input ends with standard input.
class StdioChardev final : public Chardev {
 public:
  static const TypeInfo kType;

  StdioChardev() : Chardev(kType) {}

  bool realize(EngineError& error) override {
    if (!Chardev::realize(error)) return false;
    // The watch exists only once the base was realized. Its callback captures this, so the object
    // has to stay where it is.
    input_.emplace(STDIN_FILENO, POLLIN, [this](short) { read_input(); });
    return true;
  }

 private:
  // A write may take only part of the bytes, so the rest is tried again, as is a call interrupted
  // by a signal. After false, some bytes may already be out.
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  void read_input() {
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got > 0) {
      deliver_input({buffer.data(), static_cast<size_t>(got)});
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // At the end of input poll would keep reporting the descriptor as ready, so the watch stops
      // asking. It is not destroyed, since this runs inside its callback.
      input_->set_events(0);
    }
  }

  std::optional<FdWatch> input_;
};

const TypeInfo StdioChardev::kType{.name = "chardev-stdio",
                                   .parent = &Chardev::kType,
                                   .instance_init = &instance_of<StdioChardev>};

}  // namespace

const TypeInfo Chardev::kType{.name = "chardev", .class_init = &class_init};

void Chardev::class_init(ObjectClass& klass) {
  klass.add_field("logfile", &Chardev::logfile_, "file that gets a copy of all output");
  klass.add_field("logappend", &Chardev::logappend_, "keep what the log file already holds");
}

bool Chardev::realize(EngineError& error) {
  return logfile_.empty() || log_.open(logfile_, logappend_, error);
}

// Input is dropped when no frontend is bound or it has no handler.
void Chardev::deliver_input(std::string_view bytes) {
  if (frontend_ != nullptr && frontend_->on_input_) frontend_->on_input_(bytes);
}

void Chardev::deliver_event(CharEvent event) {
  if (frontend_ != nullptr && frontend_->on_event_) frontend_->on_event_(event);
}

void Chardev::deliver_drained() {
  if (frontend_ != nullptr && frontend_->on_drained_) frontend_->on_drained_();
}

// The check comes before unbind, so a refused bind keeps the old binding. Binding again to the
// chardev already held is refused too.
bool CharFrontend::bind(Chardev& chardev, EngineError& error) {
  if (chardev.frontend_ != nullptr) {
    return error.set("cannot take '{}', it is in use", chardev.id());
  }
  unbind();
  chardev_ = &chardev;
  chardev_->frontend_ = this;
  return true;
}

// Clears both directions, and does nothing when unbound. The handlers stay set for a later bind.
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
  // The result of the log is ignored, so a failing log does not hold back output. The log gets the
  // bytes even if the backend then fails.
  if (chardev_->log_.is_open()) chardev_->log_.write_all(bytes);
  return chardev_->write_all(bytes);
}

void register_chardev_types(TypeRegistry& registry) {
  registry.add(FileChardev::kType);
  registry.add(SocketChardev::kType);
  registry.add(StdioChardev::kType);
}

}  // namespace tormel::engine
