/*
 * Passes host frames to the one attached adapter and holds them in order while it cannot take
 * them. deliver tries the peer directly or queues a copy; flush empties the queue when the adapter
 * has new buffers.
 */
#include "engine/platform/backends.h"

#include "engine/platform/net_bridge.h"
#include "engine/platform/net_dgram.h"
#include "engine/platform/net_user.h"

namespace tormel::engine {

bool NetBackend::attach(NetPeer& peer, EngineError& error) {
  if (peer_ != nullptr && peer_ != &peer) return error.set("netdev '{}' is already in use", id());
  peer_ = &peer;
  return true;
}

void NetBackend::detach(const NetPeer& peer) {
  if (peer_ != &peer) return;
  peer_ = nullptr;
  // Frames held for this peer must not reach the next one.
  held_.clear();
}

void NetBackend::flush() {
  while (peer_ != nullptr && !held_.empty() && peer_->can_receive()) {
    // The frame leaves the queue only once consumed, so a refused one stays first.
    if (peer_->receive(held_.front()) == 0) return;
    held_.pop_front();
  }
}

void NetBackend::deliver(std::span<const uint8_t> frame) {
  if (peer_ == nullptr) return;
  // With frames already held, a new one must queue behind them or it would overtake them.
  if (held_.empty() && peer_->can_receive() && peer_->receive(frame) != 0) return;
  if (held_.size() >= kMaxHeld) {
    ++dropped_;
    return;
  }
  held_.emplace_back(frame.begin(), frame.end());
}

void register_backend_types(TypeRegistry& registry) {
  registry.add(NetdevDgram::kType);
  registry.add(NetdevBridge::kType);
  registry.add(NetdevUser::kType);
}

}  // namespace tormel::engine
