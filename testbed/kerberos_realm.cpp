// The realm's files (krb5.conf, kdc.conf, the database and its stash), its principals, its KDC.
#include "testbed/kerberos_realm.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "testbed/child_process.hpp"

namespace ostrel::testbed {

namespace fs = std::filesystem;

namespace {

// Sets up a Kerberos realm in a fresh temporary directory and runs its KDC as a child process. The
// constructor's steps depend on one another: the chosen port goes into both configuration files,
// the environment points the MIT tools at those files, the database has to exist before the KDC
// starts, and construction ends once the KDC's port takes a connection. Principals are added later
// through kadmin.local, which relies on the same directory and environment. A tool that fails is
// reported as a KerberosError with the end of its log.
const char KDB5_UTIL[] = "/usr/sbin/kdb5_util";
const char KADMIN_LOCAL[] = "/usr/sbin/kadmin.local";
const char KRB5KDC[] = "/usr/sbin/krb5kdc";

// The port in the address stays zero, so bind lets the kernel choose an unused one and getsockname
// reads back which. The socket is closed again because the KDC must bind the same port itself.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw KerberosError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(s);
    throw KerberosError("cannot find a free port");
  }
  close(s);
  return ntohs(address.sin_port);
}

// The flush pushes the buffered text out before the check, so a full disk is noticed here; a file
// that could not be opened fails the same check.
void writeText(const fs::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  if (!out.flush()) throw KerberosError("cannot write " + file.string());
}

// A finished TCP connect shows that something listens on the port. Nothing is sent, so this tells
// that the KDC is up, not that it can issue tickets.
bool answersOn(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

}  // namespace

KerberosRealm::KerberosRealm() {
  // Checked before anything is created, so a machine without the tools gets a clear message and no
  // leftover directory.
  for (const char *program : {KDB5_UTIL, KADMIN_LOCAL, KRB5KDC})
    if (access(program, X_OK) != 0)
      throw KerberosError(std::string(program) + " is missing: run scripts/install-deps");
  // mkdtemp overwrites the six X characters in place, so it needs a writable string and not the
  // path's own temporary.
  std::string pattern = (fs::temp_directory_path() / "ostrel-kdc.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw KerberosError("cannot make a temporary directory");
  directory_ = pattern;
  port_ = freePort();
  // Both files carry this port: krb5.conf tells clients where to dial, kdc.conf tells the KDC
  // where to listen. With udp_preference_limit at 1, clients try TCP first, the transport that
  // answersOn probes.
  const std::string port = std::to_string(port_);
  // No DNS and no reverse lookups: the service's name is the address the client dials.
  writeText(configFile(), std::string("[libdefaults]\n  default_realm = ") + REALM +
                              "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n"
                              "  rdns = false\n  dns_canonicalize_hostname = false\n"
                              "  udp_preference_limit = 1\n[realms]\n  " +
                              REALM + " = {\n    kdc = 127.0.0.1:" + port + "\n  }\n");
  // Database, stash, ACL file and log are all placed in the private directory, which lets the KDC
  // run unprivileged and apart from a system-wide realm.
  writeText(
      directory_ / "kdc.conf",
      "[kdcdefaults]\n  kdc_ports = " + port + "\n  kdc_tcp_ports = " + port + "\n[realms]\n  " +
          REALM + " = {\n    database_name = " + (directory_ / "principal").string() +
          "\n    key_stash_file = " + (directory_ / "stash").string() +
          "\n    acl_file = " + (directory_ / "kadm5.acl").string() +
          "\n    kdc_listen = 127.0.0.1:" + port + "\n    kdc_tcp_listen = 127.0.0.1:" + port +
          "\n  }\n[logging]\n  kdc = FILE:" + (directory_ / "kdc.log").string() + "\n");
  // The tools read these from the environment; the tests that use the realm want them too.
  setenv("KRB5_CONFIG", configFile().c_str(), 1);
  // Both settings are process-wide and overwrite earlier values, so a realm built later in the
  // same process takes them over.
  setenv("KRB5_KDC_PROFILE", (directory_ / "kdc.conf").c_str(), 1);
  const fs::path log = directory_ / "setup.log";
  // The -s option stores the master key in the stash file, from which krb5kdc reads it at start
  // instead of prompting; -P likewise spares kdb5_util its prompt.
  if (runProcess({KDB5_UTIL, "create", "-s", "-r", REALM, "-P", "ostrel-test-master-key"},
                 {.standardOutput = log, .standardError = log}) != 0)
    throw KerberosError("kdb5_util could not make the realm:\n" + fileTail(log));
  // With -n the KDC stays in the foreground, so pid_ is the KDC itself and not a parent that exits
  // after forking.
  pid_ = spawnProcess({KRB5KDC, "-n", "-r", REALM}, {.standardOutput = directory_ / "kdc.out",
                                                     .standardError = directory_ / "kdc.out"});
  // The wait ends when the port accepts, when the child has exited, or after 20 seconds. A steady
  // clock keeps changes of the system time out of that limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answersOn(port_)) {
    if (childExitStatus(pid_) || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      throw KerberosError("krb5kdc did not start:\n" + fileTail(directory_ / "kdc.out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The KDC is stopped before its files are removed from under it. The error code keeps a failed
// removal from throwing out of the destructor.
KerberosRealm::~KerberosRealm() {
  if (pid_ > 0) stopProcess(pid_);
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

// kadmin.local opens the database directly, so no admin server or password is needed. The query
// travels as one argument, and the tool splits it into words itself.
void KerberosRealm::kadmin(const std::string &query) {
  const fs::path log = directory_ / "kadmin.log";
  if (runProcess({KADMIN_LOCAL, "-r", REALM, "-q", query},
                 {.standardOutput = log, .standardError = log}) != 0)
    throw KerberosError("kadmin.local could not " + query + ":\n" + fileTail(log));
}

fs::path KerberosRealm::addPrincipal(const std::string &name) {
  std::string file = name;
  // A service name has a slash, which would otherwise point into a subdirectory: HTTP/localhost
  // gets the file HTTP_localhost.keytab.
  for (char &c : file)
    if (c == '/') c = '_';
  const fs::path keytab = directory_ / (file + ".keytab");
  kadmin("addprinc -randkey " + name);
  kadmin("ktadd -k " + keytab.string() + " " + name);
  return keytab;
}

}  // namespace ostrel::testbed
