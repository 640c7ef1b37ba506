/*
 * Maps guest configuration to and from JSON, and derives from it the device for the seed medium
 * and a copy with the secrets blanked.
 */
#include "pkg/domain/guest_init.h"

#include "pkg/base/json_form.h"

namespace tormel::domain {

void GuestInterface::Describe(json::Form& form) {
  form.Field("network", Network);
  form.OmitEmpty("dhcp", DHCP);
  form.OmitEmpty("address", Address);
  form.OmitEmpty("gateway", Gateway);
  form.OmitEmpty("dns", DNS);
  form.OmitEmpty("search", Search);
}

// Sets no pool or volume, and falls back to fe.0.02f0 when DevNo is empty.
DeviceAssignment GuestInit::SeedDevice() const {
  return {.ID = "cidata",
          .Name = "cloud-init seed",
          .Kind = kDeviceVirtioCDROM,
          .Format = kFormatRaw,
          .ReadOnly = true,
          .DevNo = DevNo.empty() ? "fe.0.02f0" : DevNo};
}

// Describe omits empty fields, so both keys vanish from the copy's JSON instead of showing as
// blank. SSHKeys stays.
GuestInit GuestInit::WithoutSecrets() const {
  GuestInit copy = *this;
  copy.Password.clear();
  copy.SSHPrivateKey.clear();
  return copy;
}

// Writes the password and the private key when they are set, so output for restricted readers has
// to start from WithoutSecrets.
void GuestInit::Describe(json::Form& form) {
  form.OmitEmpty("enabled", Enabled);
  form.OmitEmpty("hostname", Hostname);
  form.OmitEmpty("user", User);
  form.OmitEmpty("password", Password);
  form.OmitEmpty("ssh_keys", SSHKeys);
  form.OmitEmpty("ssh_private_key", SSHPrivateKey);
  form.OmitEmpty("interfaces", Interfaces);
  form.OmitEmpty("devno", DevNo);
}

}  // namespace tormel::domain
