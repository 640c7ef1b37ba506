#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/api/api_node.h"

namespace tormel::api {

// An APINode that requires sign-in, with a clock the test moves and the host accounts of fixture
// files.
class AccountsNode : public APINode {
 public:
  AccountsNode();

  // A request of a daemon that holds only `may`, as an extension makes one.
  http::Recorder CallAsDaemon(const std::vector<rbac::Permission>& may, std::string method,
                              std::string target, std::string body = "");
  // Replaces the host's accounts ("name:uid" per line of `passwd`; "group:member,member" per
  // line of `group`).
  void SetAccounts(const std::string& passwd, const std::string& group);
  void Grant(const std::string& user, const std::string& role);
  void Store(const std::string& key, const std::string& value);
  // "<action> <outcome>: <detail>" for the records of a subject, oldest first.
  std::vector<std::string> Trail(const std::string& subject) { return AuditTrail(subject); }

  Time now = Time::FromUnix(1'800'000'000);
};

}  // namespace tormel::api
