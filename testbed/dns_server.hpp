// A private DNS server for tests: dnsmasq with the test's own records, in network, mount and
// pid namespaces of the test program's own, so that the test resolves through it alone and
// never through the machine's resolver, and no system file changes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testbed {

struct DnsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Call first in main(). Outside the namespaces it runs the program again, with the same
// arguments, inside new network, mount and pid namespaces (unshare, as root or as a user's
// mapped root) and exits with that run's status: it never returns there. Inside, it brings
// the loopback interface up and returns. The pid namespace ends every process that the run
// started (dnsmasq, slapd) when the run ends, however it ends.
void runInOwnNamespaces(char **argv);

// dnsmasq's --srv-host: `name` (such as _ldap._tcp.example.test) -> target:port.
struct SrvHostRecord {
  std::string name;
  std::string target;
  int port = 389;
  int priority = 0;
  int weight = 0;
};

// dnsmasq's --host-record: `name` -> an IPv4 address.
struct HostRecord {
  std::string name;
  std::string address = "127.0.0.1";
};

struct DnsRecords {
  std::vector<SrvHostRecord> srv;
  std::vector<HostRecord> hosts;
  // Names below these domains that have no record are answered "no such domain" (dnsmasq's
  // --local); any other name is refused, for there is no server above this one.
  std::vector<std::string> localDomains;
  int ttlSeconds = 0;  // the TTL of every answer (--local-ttl)
};

// dnsmasq on 127.0.0.1:53 of the program's own network namespace (runInOwnNamespaces), and
// a resolv.conf that names it, bind-mounted over /etc/resolv.conf in its own mount namespace
// (written in place whenever it changes: glibc sees a file changed, not one renamed over it).
// Throws DnsError outside the namespaces or when dnsmasq does not come up.
class DnsServer {
 public:
  explicit DnsServer(DnsRecords records);
  ~DnsServer();
  DnsServer(const DnsServer &) = delete;
  DnsServer &operator=(const DnsServer &) = delete;

  // dnsmasq started again with these records: the next resolution sees them.
  void replaceRecords(DnsRecords records);
  // dnsmasq stopped, resolv.conf still in place: a resolution finds no server.
  // replaceRecords starts it again.
  void halt();

 private:
  void start();
  void stopServer();

  DnsRecords records_;
  std::filesystem::path directory_;
  pid_t pid_ = -1;
};

}  // namespace ostrel::testbed
