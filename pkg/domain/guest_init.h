#pragma once

#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/domain/device.h"

namespace tormel::domain {

struct GuestInterface {
  std::string Network;  // The ID of one of the definition's network adapters.
  bool DHCP = false;
  std::string Address;  // With its prefix length: "192.0.2.10/24".
  std::string Gateway;
  std::vector<std::string> DNS;
  std::vector<std::string> Search;

  void Describe(json::Form& form);
  bool operator==(const GuestInterface&) const = default;
};

// What the configuration seed image tells the guest.
struct GuestInit {
  bool Enabled = false;
  std::string Hostname;
  std::string User;
  std::string Password;
  std::vector<std::string> SSHKeys;
  std::string SSHPrivateKey;  // How the system reaches the guest; never part of the seed.
  std::vector<GuestInterface> Interfaces;
  std::string DevNo;  // Of the seed medium; empty for the default.

  // The seed medium as a device.
  DeviceAssignment SeedDevice() const;
  // A copy fit for those who may not change the definition.
  GuestInit WithoutSecrets() const;

  void Describe(json::Form& form);
  bool operator==(const GuestInit&) const = default;
};

}  // namespace tormel::domain
