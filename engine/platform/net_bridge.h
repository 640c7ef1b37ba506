#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/backends.h"
#include "engine/platform/main_loop.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// A program and its arguments, written as words that single quotes may group.
struct CommandWords {
  std::string text;
  std::vector<std::string> words;
};
bool parse_value(std::string_view text, CommandWords& command, EngineError& error);
inline std::string format_value(const CommandWords& command) { return command.text; }

// -netdev bridge: a tap on a host bridge. The engine needs no privilege of its own: a helper
// program makes the tap, joins it to `br` and passes its descriptor back over a socket pair.
// The helper is the `helper` words (a program and its arguments, never given to a shell) or the
// installation's own, with "--br=BRIDGE" and "--fd=3" added; the tap comes as SCM_RIGHTS data on
// descriptor 3. Frames then go to and from the tap, one read or write each, never blocking.
// REQUIRES: the big lock, for everything.
class NetdevBridge : public NetBackend {
 public:
  static const TypeInfo kType;
  static constexpr size_t kMaxWaiting = 256;
  static constexpr int64_t kHelperSeconds = 30;

  NetdevBridge();
  ~NetdevBridge() override;

  bool realize(EngineError& error) override;
  void send(std::span<const std::span<const uint8_t>> pieces) override;

  // The helper of an engine at `engine_path`: libexec/ beside the engine's bin/.
  static std::string default_helper(const std::string& engine_path);

  size_t waiting() const { return waiting_.size(); }
  uint64_t lost() const { return lost_; }

 private:
  static void class_init(ObjectClass& klass);
  bool open_tap(EngineError& error);
  // False when the tap is busy.
  bool write_one(const std::vector<uint8_t>& frame);
  void ready(short events);

  std::string bridge_;
  CommandWords helper_;
  UniqueFd tap_;
  std::unique_ptr<FdWatch> watch_;
  std::deque<std::vector<uint8_t>> waiting_;
  uint64_t lost_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace tormel::engine
