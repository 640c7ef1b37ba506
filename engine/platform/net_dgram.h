#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/backends.h"
#include "engine/platform/main_loop.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// -netdev dgram over unix datagram sockets: bound to local.path, each frame one datagram to
// remote.path. Sending never blocks: while the socket is busy the frames wait in a bounded queue
// and go out, in order, once it is writable again.
// REQUIRES: the big lock, for everything.
class NetdevDgram : public NetBackend {
 public:
  static const TypeInfo kType;
  static constexpr size_t kMaxWaiting = 256;
  static constexpr size_t kMaxDatagram = 65536;

  NetdevDgram();
  ~NetdevDgram() override;

  bool realize(EngineError& error) override;
  void send(std::span<const std::span<const uint8_t>> pieces) override;

  size_t waiting() const { return waiting_.size(); }
  uint64_t lost() const { return lost_; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_type(std::string type, EngineError& error);
  // False when the socket is busy.
  bool send_one(const std::vector<uint8_t>& frame);
  void ready(short events);

  std::string local_type_;
  std::string local_path_;
  std::string remote_type_;
  std::string remote_path_;
  UniqueFd fd_;
  bool bound_ = false;
  std::unique_ptr<FdWatch> watch_;
  std::deque<std::vector<uint8_t>> waiting_;
  uint64_t lost_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace tormel::engine
