#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/s390x/s390_qdio.h"
#include "engine/platform/backends.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/timer.h"

namespace tormel::engine::s390x {

struct MacAddress {
  std::array<uint8_t, 6> bytes{};
};

bool parse_value(std::string_view text, MacAddress& value, EngineError& error);
std::string format_value(const MacAddress& value);

// A QDIO network adapter in layer-2 mode on three consecutive device numbers: READ carries the
// control replies, WRITE the control requests (IDX activation, the connection steps and the IP
// assist commands), DATA the queues through which Ethernet frames move to and from the netdev.
// REQUIRES: the big lock, for everything.
class TormelOsaDevice : public CcwDevice, public NetPeer {
 public:
  static const TypeInfo kType;
  enum Channel : unsigned { kRead = 0, kWrite = 1, kData = 2 };
  static constexpr size_t kHeader = 32;
  static constexpr size_t kMaxFrame = 0xFFE0;
  static constexpr int64_t kRetryNs = 1'000'000;

  TormelOsaDevice();
  ~TormelOsaDevice() override;

  bool realize(EngineError& error) override;
  void reset() override;

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override;

  bool can_receive() const override;
  size_t receive(std::span<const uint8_t> frame) override;

  Subchannel* channel(Channel c) const { return channels_[c].sch; }
  uint32_t conn_state() const { return conn_state_; }
  const MacAddress& mac() const { return *mac_; }
  const QdioQueues& queues() const { return queues_; }
  // The reply queued on a channel, empty when none.
  std::span<const uint8_t> reply(Channel c) const { return channels_[c].reply; }

 private:
  struct ChannelState {
    Subchannel* sch = nullptr;
    bool waiting = false;
    std::unique_ptr<BottomHalf> resume;
    std::vector<uint8_t> reply;
  };

  static void class_init(ObjectClass& klass);

  std::optional<Channel> channel_of(const Subchannel& sch) const;
  int write(Subchannel& sch, Channel c, const Ccw1& ccw);
  int read(Subchannel& sch, Channel c, const Ccw1& ccw);
  void process(Channel c, std::vector<uint8_t> message);
  void idx_activate(Channel c, std::vector<uint8_t> message);
  void mpc_step(std::vector<uint8_t> message, size_t e);
  void ipa(std::vector<uint8_t> message, size_t e);
  void queue_reply(Channel c, std::vector<uint8_t> reply);
  void resume_read(Channel c);
  void output_service();
  void send_frame(std::span<const std::span<const uint8_t>> pieces);
  void rx_timer();
  void arm_rx_timer();
  void cleanup();

  Link<NetBackend> netdev_;
  std::optional<MacAddress> mac_;
  uint8_t port_ = 0;

  std::array<ChannelState, 3> channels_;
  uint32_t conn_state_ = 0;
  std::array<uint8_t, 4> idx_token_{};
  std::array<uint8_t, 4> cm_filter_token_{};
  std::array<uint8_t, 4> cm_conn_token_{};
  std::array<uint8_t, 4> ulp_filter_token_{};
  std::array<uint8_t, 4> ulp_conn_token_{};
  QdioQueues queues_;
  bool attached_ = false;
  std::unique_ptr<Timer> rx_timer_;
  std::array<uint8_t, 128> rcd_{};
};

}  // namespace tormel::engine::s390x
