#include "internal/tlscert/tlscert.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pkg/base/defer.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/random.h"

namespace tormel::tlscert {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;

constexpr int64_t kValidHours = 87600;

// The library's queued errors as one text, oldest first, and the queue emptied.
std::string LibraryError(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer;
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) text += "; ";
    text += buffer.data();
  }
  return text.empty() ? std::string(fallback) : text;
}

Error Failed(std::string_view what) { return Errorf("{}: {}", what, LibraryError("failed")); }

Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Errorf("stat {}: {}", path, std::strerror(errno));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, length > 0 ? length : 0);
}

// 4 bytes for IPv4, also one written in IPv6-mapped form; 16 for IPv6; empty for no address.
std::string AddressBytes(const std::string& text) {
  std::array<unsigned char, 16> bytes;
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return std::string(reinterpret_cast<char*>(bytes.data()), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes.data(), kMapped, 12) == 0) {
      return std::string(reinterpret_cast<char*>(bytes.data()) + 12, 4);
    }
    return std::string(reinterpret_cast<char*>(bytes.data()), 16);
  }
  return {};
}

std::string AddressText(const unsigned char* data, int length) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (length == 4) inet_ntop(AF_INET, data, text.data(), text.size());
  if (length == 16) inet_ntop(AF_INET6, data, text.data(), text.size());
  return text.data();
}

Result<Cert> BuildCertificate(EVP_PKEY* key, const std::vector<std::string>& names,
                              const std::vector<std::string>& addresses, Time now) {
  Cert cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), 2)) return Failed("making the certificate");

  // Uniform in [0, 2^127 - 1]: 16 random bytes with the top bit cleared.
  std::array<unsigned char, 16> serial_bytes;
  if (RAND_bytes(serial_bytes.data(), serial_bytes.size()) != 1) return Failed("drawing a serial");
  serial_bytes[0] &= 0x7f;
  BigNum serial(BN_bin2bn(serial_bytes.data(), serial_bytes.size(), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return Failed("setting the serial");
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  const std::string common = names.empty() ? "tormel" : names.front();
  if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("TORMEL self-signed"),
                                  -1, -1, 0) ||
      !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1,
                                  0) ||
      !X509_set_issuer_name(cert.get(), subject)) {
    return Failed("setting the subject");
  }

  const time_t start = now.unix_seconds() - 3600;
  const time_t end = now.unix_seconds() + kValidHours * 3600;
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), start) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), end)) {
    return Failed("setting the validity");
  }
  if (!X509_set_pubkey(cert.get(), key)) return Failed("setting the public key");

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                                   std::pair{NID_ext_key_usage, "serverAuth"},
                                   std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!extension) return Failed("making an extension");
    const int added = X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
    if (!added) return Failed("adding an extension");
  }

  Names alternatives(GENERAL_NAMES_new());
  if (!alternatives) return Failed("making the alternative names");
  auto push = [&](int type, const std::string& bytes) -> Status {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_STRING* value = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
    if (!name || !value ||
        !ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size()))) {
      GENERAL_NAME_free(name);
      ASN1_STRING_free(value);
      return Failed("making an alternative name");
    }
    GENERAL_NAME_set0_value(name, type, value);
    if (!sk_GENERAL_NAME_push(alternatives.get(), name)) {
      GENERAL_NAME_free(name);
      return Failed("adding an alternative name");
    }
    return {};
  };
  for (const std::string& name : names) TRY(push(GEN_DNS, name));
  for (const std::string& address : addresses) {
    const std::string bytes = AddressBytes(address);
    if (bytes.empty()) return Errorf("{} is not an IP address", address);
    TRY(push(GEN_IPADD, bytes));
  }
  if (sk_GENERAL_NAME_num(alternatives.get()) > 0 &&
      !X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, alternatives.get(), 0,
                         X509V3_ADD_DEFAULT)) {
    return Failed("adding the alternative names");
  }

  if (!X509_sign(cert.get(), key, EVP_sha256())) return Failed("signing the certificate");
  return cert;
}

}  // namespace

std::string Fingerprint(std::string_view der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned length = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    if (i) text += ':';
    text += fmt::format("{:02X}", digest[i]);
  }
  return text;
}

Result<CertificateInfo> Load(const std::string& cert_path, const std::string& key_path) {
  ERR_clear_error();
  {
    Context context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), cert_path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
      return Errorf("loading the TLS certificate: {}", LibraryError("the pair does not load"));
    }
  }
  const std::string pem = TRY(ReadFile(cert_path));
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return Failed("parsing the certificate");

  unsigned char* der = nullptr;
  const int der_length = i2d_X509(cert.get(), &der);
  if (der_length <= 0) return Failed("encoding the certificate");
  CertificateInfo info;
  info.Fingerprint = Fingerprint(std::string_view(reinterpret_cast<char*>(der), der_length));
  OPENSSL_free(der);

  Names alternatives(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
    if (name->type == GEN_DNS) {
      info.Names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                              ASN1_STRING_length(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      info.Addresses.push_back(AddressText(ASN1_STRING_get0_data(name->d.iPAddress),
                                           ASN1_STRING_length(name->d.iPAddress)));
    }
  }
  return info;
}

Status WriteNew(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string directory = DirName(path);
  TRY(MakeDirs(directory, 0700));
  const std::string temporary =
      JoinPath(directory, "." + BaseName(path) + ".tmp-" + RandomHex(8));
  UniqueFd file = TRY(OpenFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  Defer remove([&] { ::unlink(temporary.c_str()); });
  if (::fchmod(file.get(), mode) != 0) {
    return Errorf("chmod {}: {}", temporary, std::strerror(errno));
  }
  TRY(WriteAll({}, file.get(), bytes).Wrap("writing {}", temporary));
  if (::fsync(file.get()) != 0) return Errorf("fsync {}: {}", temporary, std::strerror(errno));
  if (::close(file.Release()) != 0) return Errorf("closing {}: {}", temporary, std::strerror(errno));
  int linked;
  do {
    linked = ::link(temporary.c_str(), path.c_str());
  } while (linked != 0 && errno == EINTR);
  if (linked != 0) {
    return Errorf("installing {}: link {} {}: {}", path, temporary, path, std::strerror(errno));
  }
  return {};
}

Status Generate(const std::string& cert_path, const std::string& key_path,
                const std::vector<std::string>& names, const std::vector<std::string>& addresses,
                Time now) {
  ERR_clear_error();
  Key key(EVP_EC_gen("P-256"));
  if (!key) return Failed("generating the key");
  const Cert cert = TRY(BuildCertificate(key.get(), names, addresses, now));

  Bio key_pem(BIO_new(BIO_s_mem()));
  if (!key_pem ||
      !PEM_write_bio_PKCS8PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr)) {
    return Failed("encoding the key");
  }
  Bio cert_pem(BIO_new(BIO_s_mem()));
  if (!cert_pem || !PEM_write_bio_X509(cert_pem.get(), cert.get())) {
    return Failed("encoding the certificate");
  }
  TRY(WriteNew(key_path, BioText(key_pem.get()), 0600));
  return WriteNew(cert_path, BioText(cert_pem.get()), 0644);
}

HostIdentities LocalIdentities() {
  HostIdentities identities;
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0' &&
      std::string_view(host.data()) != "localhost") {
    identities.Names.emplace_back(host.data());
  }
  identities.Names.emplace_back("localhost");
  identities.Addresses = {"127.0.0.1", "::1"};

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return identities;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_netmask) continue;
    std::string bytes;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      bytes.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      bytes = AddressBytes(AddressText(in6->sin6_addr.s6_addr, 16));
    } else {
      continue;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool loopback = bytes.size() == 4 ? b[0] == 127
                                            : bytes == std::string(15, '\0') + '\1';
    const bool link_local = bytes.size() == 4 ? (b[0] == 169 && b[1] == 254)
                                              : (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
    if (loopback || link_local) continue;
    identities.Addresses.push_back(
        AddressText(b, static_cast<int>(bytes.size())));
  }
  ::freeifaddrs(list);
  return identities;
}

Result<CertificateInfo> Ensure(const std::string& cert_path, const std::string& key_path,
                               bool self_signed) {
  const bool have_cert = TRY(Exists(cert_path));
  const bool have_key = TRY(Exists(key_path));
  if (have_cert && have_key) return Load(cert_path, key_path);
  if (have_cert || have_key) {
    return Errorf("only one of {} and {} exists; supply both, or remove the other to have a "
                  "self-signed pair generated",
                  cert_path, key_path);
  }
  if (!self_signed) {
    return Errorf("{} and {} do not exist, and generating a self-signed pair is disabled",
                  cert_path, key_path);
  }
  const HostIdentities identities = LocalIdentities();
  TRY(Generate(cert_path, key_path, identities.Names, identities.Addresses, Time::Now()));
  CertificateInfo info = TRY(Load(cert_path, key_path));
  info.Generated = true;
  return info;
}

}  // namespace tormel::tlscert
