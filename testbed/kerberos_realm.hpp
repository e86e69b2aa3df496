// A private Kerberos realm: an MIT KDC on a free 127.0.0.1 port with its own database,
// run unprivileged, its principals' keys in keytabs, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel::testbed {

struct KerberosError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The KDC runs from construction until destruction; the constructor throws KerberosError
// when it cannot be made or started.
class KerberosRealm {
 public:
  static constexpr const char *REALM = "OSTREL.TEST";

  KerberosRealm();
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm &) = delete;
  KerberosRealm &operator=(const KerberosRealm &) = delete;

  // The krb5.conf that names the realm and its KDC, for KRB5_CONFIG.
  std::filesystem::path configFile() const { return directory_ / "krb5.conf"; }
  // A new principal with a random key, and the keytab that holds the key.
  std::filesystem::path addPrincipal(const std::string &name);
  int port() const { return port_; }

 private:
  void kadmin(const std::string &query);

  std::filesystem::path directory_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ostrel::testbed
