/*
 * Gives API tests a server that demands sign-in, runs on a clock the test sets and takes its host
 * accounts from passwd and group text built in memory. Accounts are part of the server's
 * configuration and need a new server, while grants and settings are written straight to the
 * database. A daemon's request carries its caller in the request context, not in a session cookie.
 */
#include "test/api/accounts_node.h"

#include <sstream>

#include "internal/store/role_store.h"
#include "internal/store/settings_store.h"
#include "pkg/base/text.h"
#include "pkg/extension/callers.h"

namespace tormel::api {

using test::Must;

AccountsNode::AccountsNode() {
  api_config.RequireAuth = true;
  // Reads the member at each call, so assigning `now` moves the server's clock without a restart.
  api_config.Now = [this] { return now; };
  // The base constructor has already made a server from the earlier configuration; the restart in
  // here puts all three settings into effect.
  SetAccounts("root:0\n", "root:\n");
}

http::Recorder AccountsNode::CallAsDaemon(const std::vector<rbac::Permission>& may,
                                          std::string method, std::string target,
                                          std::string body) {
  http::Request request(std::move(method), std::move(target));
  request.headers().Set("Host", api_config.Addr);
  request.SetPeer(kPeer);
  if (!body.empty()) {
    request.headers().Set("Content-Type", "application/json");
    request.headers().Set("Content-Length", std::to_string(body.size()));
    request.SetBody(std::move(body));
  }
  request.SetContext(Context().WithValue(extension::DaemonCaller{"peer-daemon", may}));
  http::Recorder response;
  server->Handler()(response, request);
  return response;
}

void AccountsNode::SetAccounts(const std::string& passwd, const std::string& group) {
  std::string passwd_file, group_file;
  std::istringstream users(passwd);
  for (std::string line; std::getline(users, line);) {
    const std::vector<std::string_view> parts = Split(line, ':');
    // The uid doubles as the gid: "ann:1000" becomes "ann:x:1000:1000::/home/ann:/bin/sh".
    passwd_file += fmt::format("{}:x:{}:{}::/home/{}:/bin/sh\n", parts[0], parts[1], parts[1],
                               parts[0]);
  }
  std::istringstream groups(group);
  int gid = 5000;
  for (std::string line; std::getline(groups, line);) {
    const std::vector<std::string_view> parts = Split(line, ':');
    // Gids count up from 5000 in line order, so a first line "ops:ann,bob" becomes
    // "ops:x:5000:ann,bob".
    group_file += fmt::format("{}:x:{}:{}\n", parts[0], gid++, parts.size() > 1 ? parts[1] : "");
  }
  api_config.Accounts = [passwd_file, group_file] {
    return accounts::Parse(passwd_file, group_file);
  };
  RestartServer();
}

void AccountsNode::Grant(const std::string& user, const std::string& role) {
  Must(store::RoleStore(*database).Grant(ctx, "test", {user, role, {true, {}}}));
}

void AccountsNode::Store(const std::string& key, const std::string& value) {
  Must(store::SettingsStore(*database).PutSetting(ctx, key, value, now));
}

}  // namespace tormel::api
