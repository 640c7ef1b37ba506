#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/identity.h"
#include "pkg/base/context.h"
#include "pkg/base/fd.h"
#include "pkg/base/time.h"

namespace tormel::api {

// How often the server sweeps expired terminal tickets and ends the streams of sessions that
// have expired.
inline constexpr Duration kStreamSweepEvery = 5s;
// A session is recorded as used by a person typing at most this often.
inline constexpr Duration kStreamTouchEvery = 60s;

// A host terminal waiting under its ticket to be collected by a WebSocket.
struct ConsoleTicket {
  std::string user;     // The requester's audit actor text.
  std::string account;  // The signed-in host account.
  std::string session;  // The session's token.
  std::string node_id;
  std::string rhost;
  UniqueFd pty;
  Time expires;
};

// Every console, screen, event stream and host terminal that is open, by the session that opened
// it, and the terminals waiting for their tickets. A stream ends when its session ends, when its
// user loses access or when the server stops. Safe from any thread.
class StreamHub {
 public:
  struct Hooks {
    // Whether the session of that token is still valid; absent means always.
    std::function<bool(const Context&, std::string_view token)> session_alive;
    // Records a use of the session; absent means nothing is recorded.
    std::function<void(const Context&, std::string_view token)> touch;
    std::function<Time()> now;
  };

  explicit StreamHub(Hooks hooks);
  ~StreamHub();
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // One open stream. Its context ends with the request's, or when the hub ends the stream.
  class Stream {
   public:
    ~Stream();
    const Context& context() const { return cancel_.context(); }
    // A person used the stream: counts as a use of its session, at most once a minute.
    void Used();

   private:
    friend class StreamHub;
    Stream(StreamHub& hub, const Identity& identity, const Context& request);

    StreamHub& hub_;
    std::string token_;
    std::string user_;
    CancelSource cancel_;
  };

  // A stream of the request's caller. While the hub is closed, its context has already ended.
  std::unique_ptr<Stream> Open(const Identity& identity, const Context& request);

  void EndSession(std::string_view token);
  void EndUser(std::string_view user);
  // Ends every stream, closes every waiting terminal and refuses both until Reopen.
  void Close();
  void Reopen();
  // Streams that are open.
  size_t size() const;

  // Ends the streams of sessions that are no longer valid, and sweeps the tickets.
  void Sweep(const Context& ctx);

  // Tickets. A closed hub closes the terminal at once.
  void Put(std::string ticket, ConsoleTicket waiting);
  // Takes a ticket once.
  std::optional<ConsoleTicket> Take(std::string_view ticket);
  // Closes the terminals of the tickets that expired before `now`.
  void SweepTickets(Time now);
  size_t waiting() const;

 private:
  void Remove(Stream* stream);
  void EndIf(const std::function<bool(const Stream&)>& condition);
  void CloseTicketsIf(const std::function<bool(const ConsoleTicket&)>& condition);

  const Hooks hooks_;
  mutable std::mutex mutex_;
  std::list<Stream*> streams_;
  std::map<std::string, ConsoleTicket, std::less<>> tickets_;
  std::map<std::string, Time, std::less<>> touched_;
  bool closed_ = false;
};

class Server;
// The hub of `server`, whose sessions live in its store (streams.cpp).
std::shared_ptr<StreamHub> NewStreamHub(const Server& server);

}  // namespace tormel::api
