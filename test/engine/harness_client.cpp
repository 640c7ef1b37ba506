/*
 * Talks to the engine over one Unix socket and builds big-endian channel structures as plain
 * bytes. Write and Read both go through Ask, which sends a line and then waits for its reply, so
 * each reply belongs to the request just sent. Failures surface as std::runtime_error.
 */
#include "test/engine/harness_client.h"

#include <stdexcept>

#include "pkg/base/byte_order.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/engine/running_engine.h"

namespace tormel::test {

HarnessClient::HarnessClient(const std::string& socket) {
  // The engine may not have bound its socket yet, so dialling is retried; socket_ is set only by
  // the attempt that succeeds.
  if (!Eventually([&] {
        auto dialled = DialUnix(Patiently(), socket);
        if (dialled.ok()) socket_ = std::move(*dialled);
        return dialled.ok();
      })) {
    throw std::runtime_error("the engine's harness socket did not open");
  }
}

std::string HarnessClient::Ask(std::string_view line) {
  if (!WriteAll(Patiently(), socket_.get(), std::string(line) + "\n").ok()) {
    throw std::runtime_error("the harness socket is closed");
  }
  std::string reply = ReadThrough(socket_.get(), "\n");
  // Drops the newline, so that callers can compare the reply exactly, as Write does with "ok".
  reply.pop_back();
  return reply;
}

void HarnessClient::Write(uint64_t address, const std::vector<uint8_t>& bytes) {
  const std::string reply = Ask(fmt::format("memwrite {:x} {}", address, HexEncode(bytes)));
  if (reply != "ok") throw std::runtime_error("memwrite: " + reply);
}

std::vector<uint8_t> HarnessClient::Read(uint64_t address, uint64_t length) {
  // Address and length both go out in hex without a prefix: 16 bytes at 4096 is "memread 1000 10".
  const std::string reply = Ask(fmt::format("memread {:x} {:x}", address, length));
  const auto bytes = reply.starts_with("ok ") ? HexDecode(reply.substr(3)) : std::nullopt;
  if (!bytes) throw std::runtime_error("memread: " + reply);
  return *bytes;
}

std::vector<uint8_t> Ccw1Bytes(uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
  std::vector<uint8_t> bytes(8);
  bytes[0] = cmd;
  bytes[1] = flags;
  StoreNumber<uint16_t>(&bytes[2], count, std::endian::big);
  StoreNumber<uint32_t>(&bytes[4], cda, std::endian::big);
  return bytes;
}

std::vector<uint8_t> OrbBytes(uint32_t intparm, uint32_t cpa) {
  // The vector starts zeroed, so bytes 4 and 7 stay 0.
  std::vector<uint8_t> bytes(12);
  StoreNumber<uint32_t>(&bytes[0], intparm, std::endian::big);
  bytes[5] = 0x80;  // format-1 CCWs
  bytes[6] = 0xFF;  // every path
  StoreNumber<uint32_t>(&bytes[8], cpa, std::endian::big);
  return bytes;
}

}  // namespace tormel::test
