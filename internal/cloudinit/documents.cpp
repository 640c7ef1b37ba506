/*
 * Turns an Execution Space into the meta-data, user-data and network configuration that cloud-init
 * reads in the guest. The documents are joined from blocks of text that end with a newline or are
 * empty, so an unset option adds nothing. Keys and addresses are written at the left margin and
 * indented where they are placed. Of the three documents only UserData can fail, because of the
 * OSA unit it asks for.
 */
#include "internal/cloudinit/documents.h"

#include "internal/cloudinit/osa_service.h"
#include "internal/cloudinit/yaml_text.h"
#include "pkg/base/text.h"

namespace tormel::cloudinit {
namespace {

using domain::GuestInit;
using domain::GuestInterface;

constexpr std::string_view kFallbackHostname = "tormel-guest";

std::string Hostname(const domain::ExecutionSpace& space) {
  return space.GuestInit.Hostname.empty() ? HostnameOf(space.Name) : space.GuestInit.Hostname;
}

std::string AuthorizedKeys(const GuestInit& init) {
  if (init.SSHKeys.empty()) return "";
  std::string text = "ssh_authorized_keys:\n";
  for (const std::string& key : init.SSHKeys) text += fmt::format("  - {}\n", YAMLString(key));
  return text;
}

// Without a user of their own, the keys go to the image's default user.
std::string UserAndKeys(const GuestInit& init) {
  const std::string keys = AuthorizedKeys(init);
  if (init.User.empty()) return keys;
  // Listing `default` keeps the image's own user, which a users list would otherwise drop.
  return fmt::format(
      "users:\n"
      "  - default\n"
      "  - name: {}\n"
      "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      "    shell: /bin/bash\n"
      "    lock_passwd: false\n"
      "{}",
      YAMLString(init.User), keys.empty() ? "" : Indent(keys, "    "));
}

std::string Password(const GuestInit& init) {
  if (init.Password.empty()) return "";
  // A leading $ marks the password as a hash: "$6$salt$hash" is one, "a$b" is plain text. Without
  // `expire: false` the guest would demand a new password at the first login.
  return fmt::format(
      "chpasswd:\n"
      "  expire: false\n"
      "  users:\n"
      "    - name: {}\n"
      "      password: {}\n"
      "      type: {}\n"
      "ssh_pwauth: true\n",
      YAMLString(init.User.empty() ? "root" : init.User), YAMLString(init.Password),
      init.Password.starts_with('$') ? "hash" : "text");
}

std::string WrittenFile(std::string_view path, std::string_view mode, std::string_view content) {
  // The mode is quoted because YAML may read a bare 0755 as a number. The content has to sit
  // deeper than its key to belong to it.
  return fmt::format(
      "  - path: {}\n"
      "    permissions: '{}'\n"
      "    content: |\n"
      "{}",
      path, mode, Indent(content, "      "));
}

std::string OSAService(const std::string& unit) {
  if (unit.empty()) return "";
  // Both files share one write_files key, since a YAML mapping cannot repeat a key. `enable`
  // covers later boots and `--now` the current one.
  return "write_files:\n" + WrittenFile(kOSAScriptPath, "0755", kOSAScript) +
         WrittenFile(fmt::format("/etc/systemd/system/{}", kOSAUnitName), "0644", unit) +
         fmt::format("runcmd:\n  - [ systemctl, enable, --now, {} ]\n", kOSAUnitName);
}

// The last of the adapter's settings counts; null when it has none.
const GuestInterface* SettingOf(const GuestInit& init, const std::string& adapter_id) {
  const GuestInterface* last = nullptr;
  for (const GuestInterface& setting : init.Interfaces) {
    if (setting.Network == adapter_id) last = &setting;
  }
  return last;
}

std::string Addressing(const GuestInterface* setting) {
  // DHCP wins over a static address, and without an address the gateway and name servers are
  // dropped too.
  if (!setting || setting->DHCP || setting->Address.empty()) return "dhcp4: true\n";
  std::string text =
      fmt::format("dhcp4: false\naddresses:\n  - {}\n", YAMLString(setting->Address));
  if (!setting->Gateway.empty()) {
    text += fmt::format("routes:\n  - to: default\n    via: {}\n", YAMLString(setting->Gateway));
  }
  if (!setting->Search.empty() || !setting->DNS.empty()) text += "nameservers:\n";
  if (!setting->Search.empty())
    text += fmt::format("  search: [{}]\n", JoinQuoted(setting->Search));
  if (!setting->DNS.empty()) text += fmt::format("  addresses: [{}]\n", JoinQuoted(setting->DNS));
  return text;
}

}  // namespace

std::string HostnameOf(std::string_view name) {
  const std::string lower = ToLower(name);
  std::string hostname;
  // Steps by whole characters, so the two bytes of "é" give one hyphen: "aéb" becomes "a-b". Runs
  // are not merged, and hyphens at the ends go last: "._é" turns into "---", then into nothing,
  // and gets the fallback.
  for (std::string_view rest = lower; !rest.empty(); rest.remove_prefix(DecodeRune(rest).length)) {
    const char c = rest.front();
    hostname += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-';
  }
  const std::string_view trimmed = Trim(hostname, "-");
  return std::string(trimmed.empty() ? kFallbackHostname : trimmed);
}

std::string MetaData(const domain::ExecutionSpace& space) {
  // YAMLName leaves a name such as web-1 bare and quotes one like 1234, which would otherwise
  // arrive as a number.
  return fmt::format("instance-id: {}\nlocal-hostname: {}\n", YAMLName(space.ID),
                     YAMLName(Hostname(space)));
}

Result<std::string> UserData(const domain::ExecutionSpace& space) {
  const std::string osa_unit = TRY(OSAUnit(space.Networks));
  // cloud-init recognises the format by the first line, so nothing may come before it.
  const std::string head = fmt::format(
      "#cloud-config\n"
      "# Written by TORMEL for Execution Space {}.\n"
      "hostname: {}\n"
      "preserve_hostname: false\n",
      YAMLString(space.Name), YAMLString(Hostname(space)));
  return head + UserAndKeys(space.GuestInit) + Password(space.GuestInit) + OSAService(osa_unit);
}

std::string NetworkConfig(const domain::ExecutionSpace& space) {
  std::string interfaces;
  int count = 0;
  for (const domain::NetworkAssignment& adapter : space.Networks) {
    // A skipped adapter takes no number, so the labels run on without gaps. The guest matches by
    // MAC address and not by label.
    if (adapter.MAC.empty()) continue;
    interfaces += fmt::format(
        "  tormel{}:\n"
        "    match:\n"
        "      macaddress: {}\n"
        "{}",
        count++, YAMLString(adapter.MAC),
        Indent(Addressing(SettingOf(space.GuestInit, adapter.ID)), "    "));
  }
  // The empty mapping is written out because a bare `ethernets:` would read as null.
  return count == 0 ? "version: 2\nethernets: {}\n" : "version: 2\nethernets:\n" + interfaces;
}

}  // namespace tormel::cloudinit
