/*
 * Compares the three seed documents with their exact text, since indentation and quoting decide
 * what the guest reads. Several tests start from WebServer, fill in the settings at hand and call
 * MetaData, UserData or NetworkConfig. kHead is the user-data that remains when nothing else is
 * set, so the longer expectations begin with it. For the quoting rules a YAML parser in Python
 * serves as a second judge, and that test needs python3 with its yaml module.
 */
#include "internal/cloudinit/documents.h"

#include "pkg/base/json.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::cloudinit {
namespace {

using test::Must;

constexpr char kHead[] = R"(#cloud-config
# Written by TORMEL for Execution Space "Web Server 01".
hostname: "web-server-01"
preserve_hostname: false
)";

domain::ExecutionSpace WebServer() { return {.ID = "part-00ff", .Name = "Web Server 01"}; }

TEST(HostnameOf, KeepsLettersAndDigitsAndMarksTheRest) {
  // Two blanks give two hyphens, while "é" gives one although it takes two bytes. Hyphens at the
  // ends are cut, and a name with nothing left gets the fallback.
  const std::pair<std::string, std::string> cases[] = {{"Web Server 01", "web-server-01"},
                                                       {"a  b", "a--b"},
                                                       {"._a_b-.", "a-b"},
                                                       {"aéb", "a-b"},
                                                       {"._é", "tormel-guest"},
                                                       {"", "tormel-guest"}};
  for (const auto& [name, hostname] : cases) EXPECT_EQ(HostnameOf(name), hostname);
}

TEST(Documents, BareDefinitionSetsOnlyTheHostName) {
  domain::ExecutionSpace space = WebServer();
  // Without a MAC address the adapter is left out of the network configuration, and as it is no
  // OSA it adds no unit to the user-data.
  space.Networks = {{.ID = "nic0", .DevNo = "fe.0.0700", .Adapter = domain::kAdapterVirtio}};
  EXPECT_EQ(MetaData(space), "instance-id: part-00ff\nlocal-hostname: web-server-01\n");
  EXPECT_EQ(Must(UserData(space)), kHead);
  EXPECT_EQ(NetworkConfig(space), "version: 2\nethernets: {}\n");

  // A given host name is used as it stands: its capitals and dots survive, where a derived name
  // would lose them.
  space.GuestInit.Hostname = "3com.Example.org";
  EXPECT_EQ(MetaData(space), "instance-id: part-00ff\nlocal-hostname: 3com.Example.org\n");
}

// Bare, each of these would reach the guest as a boolean, a number, a date or nothing at all.
TEST(MetaData, QuotesTheNamesThatWouldReadAsSomethingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"on", true},     {"Off", true},        {"yes", true},    {"n", true},
      {"TRUE", true},   {"null", true},       {"1234", true},   {"0150", true},
      {"0x1f", true},   {"1e3", true},        {"12_000", true}, {"2024-01-02", true},
      {"web-1", false}, {"part-00ff", false}, {"a.b", false},
  };
  std::string documents;
  for (const auto& [name, quoted] : cases) {
    // The name goes in as both ID and host name, so one case tests both lines.
    domain::ExecutionSpace space = {.ID = name};
    space.GuestInit.Hostname = name;
    const std::string text = MetaData(space);
    const std::string shown = quoted ? "\"" + name + "\"" : name;
    EXPECT_EQ(text, "instance-id: " + shown + "\nlocal-hostname: " + shown + "\n");
    // The separators make one stream of documents, so a single run of the parser covers them.
    documents += "---\n" + text;
  }
  // A real YAML reader takes every one of them back as the text it was.
  const json::Value read = Must(json::Parse(test::RunTool(
      {"python3", "-c",
       "import json, sys, yaml; print(json.dumps(list(yaml.safe_load_all(sys.stdin))))"},
      documents)));
  // The sizes have to agree before the loop may index `read`.
  ASSERT_EQ(read.size(), std::size(cases));
  // The expected values are strings, so "on" read as true or "1234" read as a number would not
  // match.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(read[i],
              json::Value({{"instance-id", cases[i].first}, {"local-hostname", cases[i].first}}))
        << cases[i].first;
  }
}

TEST(UserData, KeysAndPasswordBelongToTheUser) {
  domain::ExecutionSpace space = WebServer();
  // The $ is not at the start of the password, so its type is text.
  space.GuestInit = {.User = "ops", .Password = "a$b", .SSHKeys = {"ssh-rsa A", "ssh-ed25519 B"}};
  EXPECT_EQ(Must(UserData(space)), std::string(kHead) + R"(users:
  - default
  - name: "ops"
    sudo: ALL=(ALL) NOPASSWD:ALL
    shell: /bin/bash
    lock_passwd: false
    ssh_authorized_keys:
      - "ssh-rsa A"
      - "ssh-ed25519 B"
chpasswd:
  expire: false
  users:
    - name: "ops"
      password: "a$b"
      type: text
ssh_pwauth: true
)");

  // Replaces the whole GuestInit, so the password and keys are gone as well and the document has
  // to end with the user's entry.
  space.GuestInit = {.User = "ops"};
  EXPECT_THAT(Must(UserData(space)), ::testing::EndsWith("    lock_passwd: false\n"));
}

TEST(UserData, WithoutAUserThePasswordIsRoots) {
  domain::ExecutionSpace space = WebServer();
  // The two settings go to different accounts here: the keys to the image's default user, the
  // password to root.
  space.GuestInit = {.Password = "$6$salt$hash", .SSHKeys = {"ssh-rsa A"}};
  EXPECT_EQ(Must(UserData(space)), std::string(kHead) + R"(ssh_authorized_keys:
  - "ssh-rsa A"
chpasswd:
  expire: false
  users:
    - name: "root"
      password: "$6$salt$hash"
      type: hash
ssh_pwauth: true
)");
}

TEST(NetworkConfig, NumbersTheAdaptersThatHaveAnAddress) {
  domain::ExecutionSpace space = WebServer();
  space.Networks = {{.ID = "anonymous"},
                    {.ID = "full", .MAC = "02:00:00:00:00:01"},
                    {.ID = "search", .MAC = "02:00:00:00:00:02"},
                    {.ID = "plain", .MAC = "02:00:00:00:00:03"},
                    {.ID = "no-address", .MAC = "02:00:00:00:00:04"},
                    {.ID = "dhcp", .MAC = "02:00:00:00:00:05"},
                    {.ID = "unset", .MAC = "02:00:00:00:00:06"}};
  // `anonymous` has an address but no MAC, so `full` becomes tormel0. The second setting of `full`
  // replaces its first, which asked for DHCP. `no-address` has just a gateway and `unset` has no
  // setting, so both use DHCP, as does `dhcp`, where the flag outweighs the address.
  space.GuestInit.Interfaces = {
      {.Network = "anonymous", .Address = "192.0.2.9/24"},
      {.Network = "full", .DHCP = true},
      {.Network = "full",
       .Address = "192.0.2.10/24",
       .Gateway = "192.0.2.1",
       .DNS = {"192.0.2.2", "192.0.2.3"},
       .Search = {"example.org"}},
      {.Network = "search", .Address = "192.0.2.11/24", .Search = {"a.test", "b.test"}},
      {.Network = "plain", .Address = "fd00::1/64"},
      {.Network = "no-address", .Gateway = "192.0.2.1"},
      {.Network = "dhcp", .DHCP = true, .Address = "192.0.2.12/24"}};
  EXPECT_EQ(NetworkConfig(space), R"(version: 2
ethernets:
  tormel0:
    match:
      macaddress: "02:00:00:00:00:01"
    dhcp4: false
    addresses:
      - "192.0.2.10/24"
    routes:
      - to: default
        via: "192.0.2.1"
    nameservers:
      search: ["example.org"]
      addresses: ["192.0.2.2", "192.0.2.3"]
  tormel1:
    match:
      macaddress: "02:00:00:00:00:02"
    dhcp4: false
    addresses:
      - "192.0.2.11/24"
    nameservers:
      search: ["a.test", "b.test"]
  tormel2:
    match:
      macaddress: "02:00:00:00:00:03"
    dhcp4: false
    addresses:
      - "fd00::1/64"
  tormel3:
    match:
      macaddress: "02:00:00:00:00:04"
    dhcp4: true
  tormel4:
    match:
      macaddress: "02:00:00:00:00:05"
    dhcp4: true
  tormel5:
    match:
      macaddress: "02:00:00:00:00:06"
    dhcp4: true
)");
}

}  // namespace
}  // namespace tormel::cloudinit
