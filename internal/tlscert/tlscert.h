#pragma once

#include <string>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/base/time.h"

// The daemon's TLS certificate and key files: loaded when given, generated self-signed when not.
namespace tormel::tlscert {

struct CertificateInfo {
  bool Generated = false;
  // SHA-256 of the DER form, as 32 upper-case hex pairs joined by ":".
  std::string Fingerprint;
  std::vector<std::string> Names;
  // In text form; IPv4 ones never in their IPv6-mapped form.
  std::vector<std::string> Addresses;
};

// Loads the pair when both files exist, generates one when neither does and `self_signed` allows.
// One without the other is an error: a half-written pair is the operator's to sort out.
Result<CertificateInfo> Ensure(const std::string& cert_path, const std::string& key_path,
                               bool self_signed);

// A P-256 key (PKCS #8, 0600) and a self-signed server certificate for the names and addresses
// (0644), valid from an hour before `now` for 3650 days. Writes the key first. Neither file may
// exist.
Status Generate(const std::string& cert_path, const std::string& key_path,
                const std::vector<std::string>& names, const std::vector<std::string>& addresses,
                Time now);

std::string Fingerprint(std::string_view der);

// Checks that the key belongs to the certificate.
Result<CertificateInfo> Load(const std::string& cert_path, const std::string& key_path);

struct HostIdentities {
  std::vector<std::string> Names;
  std::vector<std::string> Addresses;
};
// The host name (unless it is "localhost") and "localhost"; 127.0.0.1, ::1 and every interface
// address that is neither loopback nor link-local.
HostIdentities LocalIdentities();

// Creates the file complete and with its mode, or not at all; never replaces one. Its directory is
// made (0700) when missing.
Status WriteNew(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace tormel::tlscert
