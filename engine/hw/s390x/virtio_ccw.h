#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/virtio/virtio_device.h"

// Virtio over channel I/O: a virtio device on a subchannel of control-unit type 0x3832, whose
// model is the virtio device id. The driver sets the revision first, then negotiates features,
// reads and writes the configuration, sets up its queues and indicators through CCWs, and
// notifies the device by DIAGNOSE X'500'. Only revisions 1 and 2 are served: a driver that does
// not set a revision gets command reject.
namespace tormel::engine::s390x {

class VirtioCcwDevice : public CcwDevice, public virtio::Transport {
 public:
  static const TypeInfo kType;

  using CcwDevice::CcwDevice;
  ~VirtioCcwDevice() override;

  bool realize(EngineError& error) override;
  void reset() override;
  void disable(Subchannel& sch) override;
  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override;

  virtio::VirtioDevice* virtio_device() const { return vdev_.get(); }

  // A queue notification: false when the queue does not exist.
  bool notify(uint64_t queue);

  void queue_interrupt(size_t queue) override;
  void config_interrupt() override;

 protected:
  // The device the transport carries, made at realize.
  virtual std::unique_ptr<virtio::VirtioDevice> create_device(EngineError& error) = 0;

 private:
  int command(Subchannel& sch, const Ccw1& ccw);
  int set_queue(Subchannel& sch, const Ccw1& ccw);
  int set_adapter_indicators(Subchannel& sch, const Ccw1& ccw);
  // An interruption that ends no channel program: status pending with alert status.
  void unsolicited_interrupt();
  void forget_transport_state();

  std::unique_ptr<virtio::VirtioDevice> vdev_;
  std::optional<uint16_t> revision_;
  uint64_t indicators_ = 0;         // classic: a doubleword, bit 63-n for queue n
  uint64_t config_indicators_ = 0;  // bit 63 for a configuration change
  bool adapter_ = false;
  uint64_t summary_indicator_ = 0;
  uint64_t adapter_indicators_ = 0;
  uint64_t adapter_bit_ = 0;
  uint8_t adapter_isc_ = 0;
};

// DIAGNOSE X'500' as the processor calls it: GR1 holds the subcode, GR2 to GR4 its operands. The
// result goes to GR2; none means a specification exception.
std::optional<uint64_t> virtio_ccw_diagnose_500(ChannelSubsystem& css, uint64_t gr1, uint64_t gr2,
                                                uint64_t gr3, uint64_t gr4);

}  // namespace tormel::engine::s390x
