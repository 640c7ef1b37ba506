#include "test/api/host_accounts.h"

#include "internal/auth/client.h"
#include "pkg/base/json.h"

namespace tormel::api {

void HostAccountsTest::SetUp() {
  ServiceFixture::SetUp();
  if (IsSkipped()) return;
  host->Write("/etc/pam.d/tormel", "auth required pam_unix.so nullok\naccount required pam_unix.so\n");
  AddUser("alice", {"--groups", "tormel-admins"});
  AddUser("bob", {"--groups", "tormel-admins,sudo"});
  AddUser("carol");
  host->Run({"chpasswd"}, fmt::format("alice:{0}\nbob:{0}\ncarol:{0}\n", kOldPassword));
  StartAuthd();

  // Made inside the private host, so that its files and threads are there too.
  tasks = std::make_unique<TaskGroup>();
  node.emplace();
  node->api_config.Accounts = nullptr;
  node->api_config.Authenticator = std::make_shared<const auth::Socket>(kSocket, 10s);
  node->api_config.Tasks = tasks.get();
  node->RestartServer();
}

void HostAccountsTest::TearDown() {
  if (tasks) {
    EXPECT_OK(tasks->Stop(30s));
  }
  node.reset();
  tasks.reset();
  ServiceFixture::TearDown();
}

void HostAccountsTest::StartAuthd(test::Words flags) {
  Start("tormel-authd", flags);
}

bool HostAccountsTest::SignsInWith(const std::string& user, const std::string& password) {
  const http::Recorder answer = node->Call(
      "POST", "/api/v1/login", json::Dump({{"username", user}, {"password", password}}));
  return answer.status() == 200;
}

}  // namespace tormel::api
