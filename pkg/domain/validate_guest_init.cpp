/*
 * Checks the first-boot settings of an Execution Space and reports each problem under guest_init
 * or under the list entry that is at fault. ValidateGuestInit is the entry point: it stops early
 * when the settings are off or the architecture can't read them, then runs the account, seed
 * medium and interface checks in turn. A check adds its problem and goes on, so one pass can
 * report several faults. Report.At narrows the path that a problem is filed under, and an empty
 * field name files it at that path itself.
 */
#include <algorithm>

#include "pkg/base/text.h"
#include "pkg/domain/devno.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

// The problem never quotes the text, which may be a secret.
void CheckOneLine(const Report& report, std::string_view text) {
  if (HasControlCharacter(text)) report.Add("", "must not contain control characters");
}

void CheckAddress(const Report& report, std::string_view address) {
  if (!netaddr::IP::Parse(address)) report.Add("", "must be an address");
}

void ValidateAccount(const Report& report, const GuestInit& init) {
  if (!init.User.empty() && !Matches(Pattern::kGuestUser, init.User)) {
    report.Add("user", "must be a user name");
  }
  CheckOneLine(report.At("password"), init.Password);
  // Only the start of a key is compared and its data is not decoded. An empty entry fails the
  // prefix test, and an entry with a bad start and a control character gets two problems at the
  // same index.
  for (size_t k = 0; k < init.SSHKeys.size(); ++k) {
    const std::string& key = init.SSHKeys[k];
    if (!key.starts_with("ssh-") && !key.starts_with("ecdsa-")) {
      report.At("ssh_keys", k).Add("", "must be a public key, as it appears in authorized_keys");
    }
    CheckOneLine(report.At("ssh_keys", k), key);
  }
  // Every private key is a text of several lines, and it never goes into the seed.
  if (HasControlCharacter(ReplaceAll(ReplaceAll(init.SSHPrivateKey, "\r\n", ""), "\n", ""))) {
    // The pairs "\r\n" are taken out before the single "\n". The other way round would leave the
    // "\r" of each pair behind, and a key with such line ends would be refused.
    report.Add("ssh_private_key", "must not contain control characters other than line ends");
  }
}

// A template because devices, networks and consoles hold different types that share an ID member.
// The problem is filed at the entry that took the id, not under guest_init.
template <class Item>
void CheckSeedID(const Report& definition, std::string_view list, const std::vector<Item>& items,
                 const std::string& seed_id) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].ID != seed_id) continue;
    definition.At(list, i).Add("id", "{} is the id of the configuration seed medium",
                               Quote(seed_id));
  }
}

// Takes the whole definition, since an id clash is reported in another list.
void ValidateSeedDevice(const Report& definition, const ExecutionSpace& space) {
  const DeviceAssignment seed = space.GuestInit.SeedDevice();
  DevNoSet devnos = DevNoSet::OfDevicesAndAdapters(space);
  // The result of Take is dropped here: this only fills the set, which has to be complete before
  // the seed's own number is tried against it.
  for (const ConsoleDevice& console : space.Consoles) devnos.Take(console.DevNo);

  const Report report = definition.At("guest_init");
  // A malformed number is reported once and never reaches the set.
  if (!Matches(Pattern::kDevNo, seed.DevNo)) {
    report.Add("devno", "must be a channel device number such as fe.0.02f0");
  } else if (!devnos.Take(seed.DevNo)) {
    report.Add(
        "devno",
        "device number {} of the configuration seed medium is already used by another device",
        Quote(seed.DevNo));
  }
  CheckSeedID(definition, "devices", space.Devices, seed.ID);
  CheckSeedID(definition, "networks", space.Networks, seed.ID);
  CheckSeedID(definition, "consoles", space.Consoles, seed.ID);
}

void ValidateInterface(const Report& report, const GuestInterface& interface,
                       const ExecutionSpace& space) {
  // An interface names its adapter by the ID of the NetworkAssignment, not by the network that the
  // adapter is attached to.
  if (std::ranges::count(space.Networks, interface.Network, &NetworkAssignment::ID) == 0) {
    report.Add("network", "no network adapter {} in this Execution Space",
               Quote(interface.Network));
  }
  if (interface.Address.empty()) {
    if (!interface.DHCP) report.Add("address", "give an address, or ask for DHCP");
  } else {
    // The format is checked even when DHCP is also set, so the address "x" with DHCP gives two
    // problems.
    if (interface.DHCP) report.Add("address", "an address and DHCP are alternatives, not both");
    if (!netaddr::Prefix::Parse(interface.Address)) {
      report.Add("address", "must be an address with its prefix, such as 192.0.2.10/24");
    }
  }
  if (!interface.Gateway.empty()) CheckAddress(report.At("gateway"), interface.Gateway);
  for (size_t j = 0; j < interface.DNS.size(); ++j) {
    CheckAddress(report.At("dns", j), interface.DNS[j]);
  }
  for (size_t j = 0; j < interface.Search.size(); ++j) {
    CheckOneLine(report.At("search", j), interface.Search[j]);
  }
}

}  // namespace

void ValidateGuestInit(const Report& definition, const Subject& subject) {
  const GuestInit& init = subject.space.GuestInit;
  // Settings that are switched off are not checked at all, so they may be incomplete.
  if (!init.Enabled) return;
  const Report report = definition.At("guest_init");
  if (subject.architecture.NoGuestInit) {
    return report.Add("enabled", "nothing in a {} machine reads a configuration seed",
                      subject.architecture.Arch);
  }
  if (!init.Hostname.empty() && !Matches(Pattern::kHostname, init.Hostname)) {
    report.Add("hostname", "must be a hostname");
  }
  ValidateAccount(report, init);
  ValidateSeedDevice(definition, subject.space);
  for (size_t k = 0; k < init.Interfaces.size(); ++k) {
    ValidateInterface(report.At("interfaces", k), init.Interfaces[k], subject.space);
  }
}

}  // namespace tormel::domain
