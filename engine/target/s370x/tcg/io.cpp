// The I/O instructions, which only pass their operands to the channel.

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/channel_ops.h"
#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

// The condition code when there is no channel, and when a channel set other than 0 is named.
constexpr unsigned kNotOperational = 3;

// `variant` is the last bit of the opcode: fast release, clear or halt device.
using IoOperation = IoResult (*)(CpuState& env, uint16_t io_address, bool variant);

IoResult start_io(CpuState& env, uint16_t io_address, bool fast_release) {
  // The channel address word is fetched from low storage at each start, under the lock that
  // s370_io holds.
  return env.channel->start_io(io_address, lowcore::read(env, lowcore::kCaw), fast_release);
}

IoResult test_io(CpuState& env, uint16_t io_address, bool clear) {
  return env.channel->test_io(io_address, clear);
}

IoResult halt_io(CpuState& env, uint16_t io_address, bool halt_device) {
  return env.channel->halt_io(io_address, halt_device);
}

IoResult test_channel(CpuState& env, uint16_t io_address, bool) {
  // The channel number is the high byte of the I/O address: 0190 names channel 1. Only a condition
  // code is returned, so s370_io stores no CSW.
  return {env.channel->test_channel(io_address >> 8)};
}

IoResult store_channel_id(CpuState& env, uint16_t io_address, bool) {
  uint32_t id = 0;
  const unsigned condition_code = env.channel->store_id(io_address >> 8, id);
  // The ID reaches low storage only with condition code 0; otherwise the old word there stays.
  if (condition_code == 0) lowcore::write(env, lowcore::kChannelId, id);
  return {condition_code};
}

// Wraps an operation into a handler: it works out the operands, runs the operation and stores its
// results.
template <IoOperation kOperation>
void s370_io(CpuState& env, const Instruction& in) {
  if (env.channel == nullptr) return env.cc.set(kNotOperational);
  // Held until the handler returns, so the operation and its stores into low storage are covered
  // together.
  const BigLockGuard guard;
  // The address is cut to its low 16 bits, so 10190 addresses device 0190. The opcode's last bit
  // selects the variant: 9C00 passes false and 9C01 passes true.
  const IoResult result = kOperation(env, address2(env, in), in.row->opcode & 1);
  if (result.csw) lowcore::write(env, lowcore::kCsw, *result.csw);
  env.cc.set(result.condition_code);
}

// Channel set 0 is the only one, and is always connected.
void connect_channel_set(CpuState& env, const Instruction& in) {
  // Only the low 16 bits name the channel set, so address 10000 also counts as set 0.
  env.cc.set(static_cast<uint16_t>(address2(env, in)) == 0 ? 0 : kNotOperational);
}

void disconnect_channel_set(CpuState& env, const Instruction&) { env.cc.set(kNotOperational); }

// Paired opcodes share one handler and differ in the variant bit. STIDC has that bit set too, but
// store_channel_id ignores it. The kPrivileged flag is checked from the row before the handler
// runs, so the handlers do not test the state themselves.
constexpr InstructionRow kRows[] = {
    row<s370_io<start_io>, kPrivileged>(0x9C00, "SIO", Format::kS),
    row<s370_io<start_io>, kPrivileged>(0x9C01, "SIOF", Format::kS),
    row<s370_io<test_io>, kPrivileged>(0x9D00, "TIO", Format::kS),
    row<s370_io<test_io>, kPrivileged>(0x9D01, "CLRIO", Format::kS),
    row<s370_io<halt_io>, kPrivileged>(0x9E00, "HIO", Format::kS),
    row<s370_io<halt_io>, kPrivileged>(0x9E01, "HDV", Format::kS),
    row<s370_io<test_channel>, kPrivileged>(0x9F00, "TCH", Format::kS),
    row<connect_channel_set, kPrivileged>(0xB200, "CONCS", Format::kS),
    row<disconnect_channel_set, kPrivileged>(0xB201, "DISCS", Format::kS),
    row<s370_io<store_channel_id>, kPrivileged>(0xB203, "STIDC", Format::kS),
};

}  // namespace

Rows io_rows() { return kRows; }

}  // namespace tormel::engine::s370x
