/*
 * Keeps a register of open streams and waiting terminals, so that the end of a session, a user's
 * access or the whole hub reaches them. Open lists a stream by bare pointer and the stream's
 * destructor delists it, so the hub must outlive its streams. Ending a stream only cancels its
 * context; whoever owns it notices, unwinds and destroys it. One mutex guards the lists, the times
 * of use and the closed flag, and the store hooks are called without it.
 */
#include "internal/api/stream_hub.h"

#include <algorithm>
#include <set>

namespace tormel::api {

StreamHub::StreamHub(Hooks hooks) : hooks_(std::move(hooks)) {}

StreamHub::~StreamHub() { Close(); }

// Only a session identity leaves a token and a user here. Other streams keep both empty, so
// EndSession, EndUser and Sweep pass them by.
StreamHub::Stream::Stream(StreamHub& hub, const Identity& identity, const Context& request)
    : hub_(hub), cancel_(request) {
  if (identity.Method == "session") {
    token_ = identity.cookie;
    user_ = identity.User;
  }
}

StreamHub::Stream::~Stream() {
  // Leaves the list first: Remove waits for the mutex, so EndIf cannot cancel a stream that is
  // half destroyed.
  hub_.Remove(this);
  cancel_.Cancel();
}

void StreamHub::Stream::Used() {
  if (token_.empty() || !hub_.hooks_.touch || !hub_.hooks_.now) return;
  const Time now = hub_.hooks_.now();
  {
    std::lock_guard lock(hub_.mutex_);
    Time& last = hub_.touched_[token_];
    if (now - last < kStreamTouchEvery) return;
    // Set under the lock and before the hook runs, so two streams of one session cannot both
    // record the same use.
    last = now;
  }
  hub_.hooks_.touch(context(), token_);
}

std::unique_ptr<StreamHub::Stream> StreamHub::Open(const Identity& identity,
                                                   const Context& request) {
  // Made before the lock is taken, so if listing it throws, the lock is released before the
  // stream's destructor asks for it.
  std::unique_ptr<Stream> stream(new Stream(*this, identity, request));
  std::lock_guard lock(mutex_);
  if (closed_) {
    stream->cancel_.Cancel();
    return stream;
  }
  streams_.push_back(stream.get());
  // The request that opened it was a use of the session already.
  if (!stream->token_.empty() && hooks_.now) touched_.try_emplace(stream->token_, hooks_.now());
  return stream;
}

// The time of last use is shared by the streams of a session, so it goes only with the last of
// them.
void StreamHub::Remove(Stream* stream) {
  std::lock_guard lock(mutex_);
  streams_.remove(stream);
  if (stream->token_.empty()) return;
  const bool others = std::any_of(streams_.begin(), streams_.end(),
                                  [&](const Stream* other) { return other->token_ == stream->token_; });
  if (!others) touched_.erase(stream->token_);
}

void StreamHub::EndIf(const std::function<bool(const Stream&)>& condition) {
  std::lock_guard lock(mutex_);
  for (Stream* stream : streams_) {
    if (condition(*stream)) stream->cancel_.Cancel();
  }
}

void StreamHub::CloseTicketsIf(const std::function<bool(const ConsoleTicket&)>& condition) {
  std::vector<ConsoleTicket> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto it = tickets_.begin(); it != tickets_.end();) {
      if (condition(it->second)) {
        closing.push_back(std::move(it->second));
        it = tickets_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The terminals close here, outside the lock.
}

void StreamHub::EndSession(std::string_view token) {
  // Without this an empty token would match the streams that belong to no session.
  if (token.empty()) return;
  EndIf([&](const Stream& stream) { return stream.token_ == token; });
  CloseTicketsIf([&](const ConsoleTicket& ticket) { return ticket.session == token; });
}

void StreamHub::EndUser(std::string_view user) {
  if (user.empty()) return;
  EndIf([&](const Stream& stream) { return stream.user_ == user; });
  CloseTicketsIf([&](const ConsoleTicket& ticket) { return ticket.account == user; });
}

void StreamHub::Close() {
  {
    std::lock_guard lock(mutex_);
    // Set before the two passes, so a stream or ticket arriving between them is refused rather
    // than missed. The lock is dropped first because both passes take it again.
    closed_ = true;
  }
  EndIf([](const Stream&) { return true; });
  CloseTicketsIf([](const ConsoleTicket&) { return true; });
}

void StreamHub::Reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

size_t StreamHub::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void StreamHub::Sweep(const Context& ctx) {
  if (hooks_.session_alive) {
    // Tokens are copied out because the hook may be slow and EndSession needs the mutex. The set
    // asks once per session, however many streams it has.
    std::set<std::string> tokens;
    {
      std::lock_guard lock(mutex_);
      for (const Stream* stream : streams_) {
        if (!stream->token_.empty()) tokens.insert(stream->token_);
      }
      for (const auto& [_, ticket] : tickets_) {
        if (!ticket.session.empty()) tokens.insert(ticket.session);
      }
    }
    for (const std::string& token : tokens) {
      if (ctx.Done()) return;
      if (!hooks_.session_alive(ctx, token)) EndSession(token);
    }
  }
  if (hooks_.now) SweepTickets(hooks_.now());
}

void StreamHub::Put(std::string ticket, ConsoleTicket waiting) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // The terminal closes as `waiting` goes.
  tickets_.insert_or_assign(std::move(ticket), std::move(waiting));
}

std::optional<ConsoleTicket> StreamHub::Take(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  auto found = tickets_.find(ticket);
  if (found == tickets_.end()) return std::nullopt;
  ConsoleTicket taken = std::move(found->second);
  tickets_.erase(found);
  return taken;
}

void StreamHub::SweepTickets(Time now) {
  // A ticket that expires exactly at now stays for a later sweep.
  CloseTicketsIf([&](const ConsoleTicket& ticket) { return ticket.expires < now; });
}

size_t StreamHub::waiting() const {
  std::lock_guard lock(mutex_);
  return tickets_.size();
}

}  // namespace tormel::api
