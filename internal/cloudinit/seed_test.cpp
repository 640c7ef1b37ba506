#include "internal/cloudinit/seed.h"

#include "internal/cloudinit/documents.h"
#include "internal/cloudinit/osa_service.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cloudinit {
namespace {

using test::Must;
using ::testing::HasSubstr;
using ::testing::Not;

json::Value ParseYAML(std::string_view document) {
  return Must(json::Parse(test::RunTool(
      {"python3", "-c",
       "import json, sys, yaml; json.dump(yaml.safe_load(sys.stdin.buffer), sys.stdout)"},
      document)));
}

class SeedTest : public ::testing::Test {
 protected:
  std::string WriteSeed() { return dir_.Write("cidata.iso", Must(Seed(space_))); }

  // One file of the seed as the guest's tools would read it.
  json::Value Read(const std::string& name) {
    return ParseYAML(test::RunTool({"isoinfo", "-i", WriteSeed(), "-x", "/" + name + ";1"}));
  }

  test::TempDir dir_;
  domain::ExecutionSpace space_ = {
      .ID = "part-00ff",
      .Name = "Web 1",
      .Networks = {{.ID = "osa0",
                    .DevNo = "fe.0.0600",
                    .MAC = "02:00:00:00:00:01",
                    .Adapter = domain::kAdapterOSA},
                   {.ID = "nic0", .DevNo = "fe.0.0700"},
                   {.ID = "osa1", .DevNo = "fe.0.08fe", .Adapter = domain::kAdapterOSA}},
      .GuestInit = {.Enabled = true,
                    .User = "ops",
                    .Password = "secret",
                    .SSHKeys = {"ssh-ed25519 AAAA ops@desk"},
                    .SSHPrivateKey = "PRIVATE KEY",
                    .Interfaces = {{.Network = "osa0", .Address = "192.0.2.10/24"}}}};
};

TEST_F(SeedTest, IsAVolumeThatCloudInitWouldFind) {
  const std::string path = WriteSeed();
  EXPECT_EQ(test::RunTool({"blkid", "-p", "-o", "value", "-s", "LABEL", "-s", "TYPE", path}),
            "CIDATA\niso9660\n");
  EXPECT_EQ(test::RunTool({"isoinfo", "-f", "-i", path}),
            "/meta-data;1\n/user-data;1\n/network-config;1\n");
  EXPECT_THAT(Must(Seed(space_)), Not(HasSubstr("PRIVATE KEY")));
}

TEST_F(SeedTest, InstallsOneServiceForAllOSAAdapters) {
  json::Value user_data = Read("user-data");
  EXPECT_EQ(json::Dump(user_data["runcmd"]),
            R"([["systemctl","enable","--now","tormel-qeth.service"]])");
  const json::Value files = {{{"path", "/usr/local/sbin/tormel-qeth-up"},
                              {"permissions", "0755"},
                              {"content", kOSAScript}},
                             {{"path", "/etc/systemd/system/tormel-qeth.service"},
                              {"permissions", "0644"},
                              {"content", R"([Unit]
Description=TORMEL: bring the OSA channels online
DefaultDependencies=no
Before=network-pre.target
Wants=network-pre.target
After=systemd-udev-settle.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/sbin/tormel-qeth-up 0.0.0600:0.0.0601:0.0.0602
ExecStart=/usr/local/sbin/tormel-qeth-up 0.0.08fe:0.0.08ff:0.0.0900

[Install]
WantedBy=sysinit.target
)"}}};
  EXPECT_EQ(json::Dump(user_data["write_files"]), json::Dump(files));
}

TEST_F(SeedTest, FailsOnAnOSANumberThatDoesNotParse) {
  space_.Networks[2].DevNo = "600";
  EXPECT_THAT(Seed(space_), test::FailsWith(R"(device number "600")"));
}

TEST_F(SeedTest, AnyTextArrivesAsDataAndChangesNoStructure) {
  const json::Value harmless = Read("user-data");

  std::string hostile = "\" # ' \\ \\n é \U0001f600 \u0080\u009f\ufeff\ufffe\uffff";
  for (char c = 0; c < 0x20; ++c) hostile += c;
  hostile += '\x7f';
  for (auto line_break : {"\n", "\r", "\r\n", "\u0085", "\u2028", "\u2029"}) {
    hostile += fmt::format("{0}bootcmd: [reboot]{0}--- {0}#", line_break);
  }
  domain::GuestInit& init = space_.GuestInit;
  space_.ID = space_.Name = init.Hostname = init.User = init.Password = init.SSHKeys[0] = hostile;
  init.Interfaces[0].Search = {hostile, "next"};

  json::Value expected = harmless;
  expected["hostname"] = hostile;
  expected["users"][1]["name"] = hostile;
  expected["users"][1]["ssh_authorized_keys"][0] = hostile;
  expected["chpasswd"]["users"][0]["name"] = hostile;
  expected["chpasswd"]["users"][0]["password"] = hostile;
  EXPECT_EQ(json::Dump(Read("user-data")), json::Dump(expected));
  EXPECT_EQ(json::Dump(Read("meta-data")),
            json::Dump({{"instance-id", hostile}, {"local-hostname", hostile}}));
  EXPECT_EQ(json::Dump(Read("network-config")),
            R"({"version":2,"ethernets":{"tormel0":{"match":{"macaddress":"02:00:00:00:00:01"},)"
            R"("dhcp4":false,"addresses":["192.0.2.10/24"],"nameservers":{"search":)" +
                json::Dump(init.Interfaces[0].Search) + "}}}}");
}

TEST_F(SeedTest, InvalidUTF8DoesNotSpoilTheDocument) {
  space_.Name = "caf\xe9";
  space_.GuestInit.SSHKeys = {"ssh-rsa A caf\xe9\""};
  EXPECT_EQ(Read("user-data")["users"][1]["ssh_authorized_keys"][0].get<std::string>(),
            "ssh-rsa A caf\ufffd\"");
}

TEST_F(SeedTest, HostNameThatLooksLikeAnotherTypeStaysText) {
  const std::vector<std::string> names = {"no",   "Off",  "null",       "010",   "1.10",
                                          "0x1f", "1_00", "2026-01-02", "1.0e-3"};
  std::string documents;
  for (const std::string& name : names) {
    space_.GuestInit.Hostname = name;
    documents += "- " + ReplaceAll(MetaData(space_), "\nlocal", "\n  local");
  }
  json::Value read = ParseYAML(documents);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(json::Dump(read[i]["local-hostname"]), json::Dump(names[i]));
  }
}

}  // namespace
}  // namespace tormel::cloudinit
