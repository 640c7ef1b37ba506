/*
 * Starts a switch process on construction; a test then polls for its socket, and stops the process
 * before it reads the capture.
 */
#include "test/engine/test_switch.h"

#include <csignal>
#include <filesystem>

#include "test/support/expect.h"

namespace tormel::test {
namespace {

Command SwitchCommand(const std::string& net, const std::string& socket,
                      const std::string& capture) {
  // Doubled braces are fmt's escape for JSON's own; {0} puts `net` into both addresses.
  const std::string ports = fmt::format(
      R"([{{"execution_space_id":"a","addr":"{0}/a.sock"}},{{"execution_space_id":"b","addr":"{0}/b.sock"}}])",
      net);
  return {.argv = {BuiltProgram("tormel-netswitch"), "-socket", socket, "-ports", ports, "-capture",
                   capture}};
}

}  // namespace

// The command is built from the three paths, so `process_` must stay declared after them.
TestSwitch::TestSwitch(const TempDir& dir)
    : net_(dir.Path("net")),
      socket_(net_ + "/switch.sock"),
      capture_(dir.Path("capture.pcap")),
      process_(SwitchCommand(net_, socket_, capture_)) {}

bool TestSwitch::Listening() const {
  return Eventually([&] { return std::filesystem::exists(socket_); });
}

std::string TestSwitch::Port(std::string_view name) const {
  return fmt::format("{}/{}.sock", net_, name);
}

std::string TestSwitch::Stop() {
  EXPECT_OK(process_.process().Signal(SIGTERM));
  // The signal only asks; waiting here keeps the caller from opening a capture still being
  // written.
  process_.Wait();
  return capture_;
}

}  // namespace tormel::test
