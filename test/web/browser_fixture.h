#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test/hostservices/service_fixture.h"
#include "test/support/loopback.h"

namespace tormel::test {

// A browser script under web/browser against a tormeld in the host services' private mount
// namespace. Skips without Debian's chromium.
class BrowserFixture : public ServiceFixture {
 protected:
  void SetUp() override;

  // Makes `name` a member of the admin group who signs in through pam_unix with `password`;
  // `options` go on to useradd.
  void AddAdministrator(const std::string& name, const std::string& password,
                        Words options = {}) const;

  // Wrappers in `dir` for both engines, as the daemon finds the System/370 engine beside the one it
  // is given; the path of the z/Architecture one.
  std::string WriteEngines(const std::string& dir) const;

  // tormeld on `port` with `flags`, for a caller to add to.
  static Command DaemonCommand(const LoopbackPort& port, const Words& flags);
  // Starts `command` as the daemon and waits until it listens.
  void StartDaemon(Command command);

  // Runs browser/`script` against the daemon on `port` with HOME `home` and `env` added.
  CommandOutput RunBrowser(const std::string& script, const LoopbackPort& port,
                           const std::string& home,
                           const std::vector<std::pair<std::string, std::string>>& env) const;

  std::optional<Background> daemon;
};

}  // namespace tormel::test
