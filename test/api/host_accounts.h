#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/base/task_group.h"
#include "test/api/accounts_node.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::api {

// The API over a private host whose accounts the real tormel-authd manages: root, the admin
// "alice" and the privileged admin "bob" (also in sudo), and "carol", who may not sign in. All
// have the password kOldPassword. Needs root; skipped otherwise.
class HostAccountsTest : public test::ServiceFixture {
 protected:
  static constexpr char kOldPassword[] = "the old password 0";

  void SetUp() override;
  void TearDown() override;

  void StartAuthd(test::Words flags = {});
  void StopAuthd() { service.reset(); }
  // Whether the host takes the password for the account, asked through the API's sign-in.
  bool SignsInWith(const std::string& user, const std::string& password);

  std::optional<AccountsNode> node;
  // Where the server starts its background work; stopped before the node goes.
  std::unique_ptr<TaskGroup> tasks;
};

}  // namespace tormel::api
