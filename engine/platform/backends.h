#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "engine/platform/object.h"

// The host's side of disks (-drive, made in engine/platform/block) and network adapters (-netdev).
// The network backends (dgram, bridge, user) are in net_*.h.
namespace tormel::engine {

// The guest's side of a network backend: the adapter that takes its frames.
class NetPeer {
 public:
  virtual ~NetPeer() = default;
  virtual bool can_receive() const = 0;
  // The frame's length when consumed, 0 to have the backend keep it for a later `flush`.
  virtual size_t receive(std::span<const uint8_t> frame) = 0;
};

class BlockBackend : public Object {
 public:
  static constexpr TypeInfo kType{.name = "drive"};

  using Object::Object;
};

// REQUIRES: the big lock, for everything.
class NetBackend : public Object {
 public:
  static constexpr TypeInfo kType{.name = "netdev"};
  // Frames kept for a peer that could not take them; beyond this many the newest is dropped.
  static constexpr size_t kMaxHeld = 1024;

  using Object::Object;

  // One peer at most.
  bool attach(NetPeer& peer, EngineError& error);
  void detach(const NetPeer& peer);

  // A frame from the guest, in pieces that are valid only during the call.
  virtual void send(std::span<const std::span<const uint8_t>> /*pieces*/) {}
  // Offers the kept frames to the peer again, oldest first, until it refuses one.
  void flush();

  size_t held() const { return held_.size(); }
  uint64_t dropped() const { return dropped_; }

 protected:
  // A frame from the host: to the peer when it takes it, else kept.
  void deliver(std::span<const uint8_t> frame);

 private:
  NetPeer* peer_ = nullptr;
  std::deque<std::vector<uint8_t>> held_;
  uint64_t dropped_ = 0;
};

// Adds the types "netdev-bridge", "netdev-user" and "netdev-dgram".
void register_backend_types(TypeRegistry& registry);

}  // namespace tormel::engine
