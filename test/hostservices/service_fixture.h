#pragma once

#include <optional>
#include <string>
#include <vector>

#include "test/hostservices/private_host.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::test {

using ::testing::HasSubstr;
using ::testing::Not;
using Words = std::vector<std::string>;

// Runs one of the root services on a PrivateHost that has the groups tormel and tormel-admins.
class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr char kSocket[] = "/run/under/test.sock";
  static constexpr gid_t kSocketGID = 900;
  static constexpr gid_t kAdminGID = 901;

  // A service's whole answer.
  struct Reply {
    std::string text;
    std::vector<UniqueFd> descriptors;
  };

  void SetUp() override;
  void TearDown() override;

  // Makes an account with a home directory, passing `options` on to useradd.
  void AddUser(const std::string& name, Words options = {}) const;

  // `program` on kSocket with debug logging; `launcher` is a command to run it through.
  Command ServiceCommand(const std::string& program, const Words& flags,
                         const Words& launcher = {}) const;
  // Replaces any running service and waits until the new one listens.
  void Start(const std::string& program, const Words& flags = {}, const Words& launcher = {});

  bool EventuallyLogs(const std::string& text) const;

  static UniqueFd Send(const std::string& request);
  static Reply Receive(const UniqueFd& connection);

  std::optional<PrivateHost> host;
  std::optional<Background> service;
};

}  // namespace tormel::test
