#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/runtime/auto_replier.h"
#include "internal/runtime/backlog.h"
#include "internal/runtime/fanout.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"

namespace tormel::runtime {

// The daemon's one connection to an engine's operator console. It keeps a backlog for late viewers,
// relays output to subscribers, types input and answers the auto-reply rules. Its own thread reads,
// and reconnects whenever the socket goes away.
//
// The owner calls seed, Start and Stop, in this order; the rest is safe from any thread.
class ConsoleTap {
 public:
  static constexpr size_t kBacklogBytes = 256 * 1024;
  // In pieces of output. A subscriber that is further behind is dropped: its queue ends.
  static constexpr size_t kQueueCapacity = 64;

  struct Attachment {
    std::string Backlog;
    // Everything after the backlog, without gap or overlap.
    Subscription<std::string> Output;
  };

  ConsoleTap(std::string path, Logger log) : path_(std::move(path)), log_(std::move(log)) {}
  ~ConsoleTap() { Stop(); }

  const std::string& path() const { return path_; }

  // Fills the backlog from the end of the console log, if there is one. The log spans every run of
  // the Execution Space; only questions from `run_offset` onwards are still to be answered.
  void seed(const std::string& log_path, uint64_t run_offset);

  // When the engine is listening, the tap is connected on return.
  // Fails when the system will not start its thread.
  Status Start();
  // Relays what has already arrived, then ends the thread, the connection and all subscriptions.
  void Stop();

  Attachment Subscribe();
  // The bytes of concurrent writers are never interleaved.
  Status Write(const Context& ctx, std::string_view bytes);
  void SetReplies(std::vector<domain::AutoReply> rules);

 private:
  // Shared with writers, so that it stays open under them.
  using Connection = std::shared_ptr<const UniqueFd>;

  Connection Connect(const Context& ctx);
  void Disconnect();
  void run(const Context& ctx, Connection connection);
  void ReadAll(const Context& ctx, const UniqueFd& connection);
  void Publish(const Context& ctx, const std::string& piece);
  void Answer(const Context& ctx, std::string_view output, std::string_view typed_message,
              std::string_view failed_message);

  const std::string path_;
  const Logger log_;

  // Held across a write to the socket; never taken while holding mutex_.
  std::mutex write_mutex_;

  std::mutex mutex_;
  Backlog backlog_{kBacklogBytes};
  Fanout<std::string> subscribers_{kQueueCapacity, Overflow::kDropSubscriber};
  AutoReplier replier_;
  Connection connection_;

  std::jthread thread_;
};

}  // namespace tormel::runtime
