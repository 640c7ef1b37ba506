#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/qmp/message_reader.h"
#include "internal/qmp/monitor.h"
#include "pkg/base/fd.h"

namespace tormel::qmp {

// One connection. Replies are matched to requests by id, so several may be outstanding. The reader
// thread never waits for a caller: an event that finds the queue full is counted and dropped, and
// a reply that no request waits for (a late or a repeated one) is dropped.
class Client final : public Monitor {
 public:
  static constexpr size_t kEventQueueSize = 64;

  // Reads the greeting from a non-blocking socket and negotiates; `ctx` bounds only these two.
  static Result<std::unique_ptr<Client>> Negotiate(const Context& ctx, UniqueFd socket);
  ~Client() override;

  void Close() override;
  Queue<Event>& Events() override { return events_; }
  Status Execute(const Context& ctx, std::string_view command, const json::Value* arguments,
                 json::Value* result) override;
  const qmp::Greeting& Greeting() const override { return greeting_; }

  uint64_t DroppedEvents() const { return dropped_events_; }

 private:
  struct Reply;
  // Empty until the first reply with the request's id has arrived.
  using ReplySlot = std::optional<Reply>;

  explicit Client(UniqueFd socket);

  Status ReadGreeting(const Context& ctx);
  Result<Reply> RoundTrip(const Context& ctx, std::string_view command,
                          const json::Value* arguments);
  void ReadLoop();
  Status ReadMessage();
  void Deliver(Event event);
  void HandOver(Reply reply);
  // Ends the connection. The first cause is the one that waiting requests report.
  void FailAll(const Error& cause);
  void FailAllLocked(const Error& cause);

  // Only shut down when the connection ends: closing it would race with the threads that use it.
  const UniqueFd socket_;
  MessageReader messages_;
  qmp::Greeting greeting_;
  std::atomic<uint64_t> next_id_ = 0;
  Queue<Event> events_{kEventQueueSize};
  std::atomic<uint64_t> dropped_events_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  // The slots live on the stacks of the waiting requests, which remove their own entries.
  std::map<std::string, ReplySlot*> pending_;
  // The turn to write. A flag and not a mutex, so that waiting for it honours the context.
  bool writing_ = false;
  std::optional<Error> close_error_;

  std::thread reader_;
};

class UnixDialer final : public Dialer {
 public:
  // `connect_timeout` covers connecting, the greeting and the negotiation; 0 means 5 seconds.
  explicit UnixDialer(Duration connect_timeout = {}) : connect_timeout_(connect_timeout) {}

  Result<std::unique_ptr<Monitor>> Dial(const Context& ctx,
                                        const std::string& socket_path) const override;

 private:
  Duration connect_timeout_;
};

}  // namespace tormel::qmp
