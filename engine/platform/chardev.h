#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/platform/object.h"
#include "engine/platform/output_file.h"

// A character device is the host's end of a byte stream; one emulated device holds the other end
// through a `CharFrontend`. Everything here runs with the big lock held.
namespace tormel::engine {

enum class CharEvent { kOpened, kClosed };

class CharFrontend;

class Chardev : public Object {
 public:
  static const TypeInfo kType;

  using Object::Object;

  bool realize(EngineError& error) override;

 protected:
  // Returns whether every byte reached the host's end, or waits in it for the client. It never
  // waits itself.
  virtual bool write_all(std::string_view bytes) = 0;
  // Whether output waits in the host's end for a client that reads slowly. Once it has gone, or
  // gone with the client, the back end calls `deliver_drained`.
  virtual bool backlogged() const { return false; }

  void deliver_input(std::string_view bytes);
  void deliver_event(CharEvent event);
  void deliver_drained();

 private:
  friend class CharFrontend;

  static void class_init(ObjectClass& klass);

  std::string logfile_;
  bool logappend_ = false;
  OutputFile log_;
  CharFrontend* frontend_ = nullptr;
};

// The value of a device's `chardev` property. The character device must outlive it.
class CharFrontend {
 public:
  CharFrontend() = default;
  CharFrontend(const CharFrontend&) = delete;
  CharFrontend& operator=(const CharFrontend&) = delete;
  ~CharFrontend() { unbind(); }

  // Fails when the character device serves another front end.
  bool bind(Chardev& chardev, EngineError& error);
  const Chardev* chardev() const { return chardev_; }

  // Either may be empty. Input arrives in pieces of at most 4096 bytes.
  void set_handlers(std::function<void(std::string_view)> on_input,
                    std::function<void(CharEvent)> on_event = {});

  // Also goes to the character device's log file. False when a byte was lost, as all are while no
  // character device is bound or no client is connected. Never waits for a slow client.
  bool write_all(std::string_view bytes);

  // Whether output waits for a slow client; a device holds back its next until `on_drained`,
  // which follows when it has gone or when the client has.
  bool backlogged() const { return chardev_ != nullptr && chardev_->backlogged(); }
  void set_drain_handler(std::function<void()> on_drained) { on_drained_ = std::move(on_drained); }

 private:
  friend class Chardev;

  void unbind();

  Chardev* chardev_ = nullptr;
  std::function<void(std::string_view)> on_input_;
  std::function<void(CharEvent)> on_event_;
  std::function<void()> on_drained_;
};

inline bool parse_value(const ObjectContainer* objects, std::string_view id, CharFrontend& frontend,
                        EngineError& error) {
  Link<Chardev> link;
  return parse_value(objects, id, link, error) && frontend.bind(*link.target, error);
}

inline std::string format_value(const CharFrontend& frontend) {
  return frontend.chardev() != nullptr ? frontend.chardev()->id() : "";
}

// Adds the types "chardev-socket" and "chardev-file".
void register_chardev_types(TypeRegistry& registry);

}  // namespace tormel::engine
