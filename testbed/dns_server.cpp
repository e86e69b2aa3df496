// The DNS test bed: re-running a test program in namespaces of its own, and dnsmasq there.
#include "testbed/dns_server.hpp"

#include <arpa/nameser.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "testbed/child_process.hpp"

namespace ostrel::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char UNSHARE[] = "/usr/bin/unshare";
const char DNSMASQ[] = "/usr/sbin/dnsmasq";
const char SYSTEM_RESOLV_CONF[] = "/etc/resolv.conf";
// Set for the run inside the namespaces, so that it knows it is there.
const char INSIDE[] = "OSTREL_OWN_NAMESPACES";
// A name that the server always holds: it answers once it is up.
const char READY_NAME[] = "ostrel-dns-ready.test";
// The timeout message in start() spells out "10 s", so a change here has to be made there too.
constexpr auto START_TIMEOUT = 10s;

void bringLoopbackUp() {
  int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw DnsError(std::string("socket: ") + std::strerror(errno));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first so that setting IFF_UP keeps the others. If the read fails, the
  // second ioctl is skipped and errno still tells of the first.
  bool up = ioctl(socket, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(socket, SIOCSIFFLAGS, &request) == 0;
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  close(socket);
  if (!up) throw DnsError(std::string("cannot bring lo up: ") + std::strerror(error));
}

// The variable alone proves little, since child processes inherit it. The program is pid 1 only as
// the first process of its new pid namespace.
bool insideOwnNamespaces() { return std::getenv(INSIDE) != nullptr && getpid() == 1; }

// Written in place (the file keeps its inode), so that a bind mount of it shows the change.
void writeInPlace(const fs::path &file, const std::string &text) {
  int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw DnsError("cannot write " + file.string() + ": " + std::strerror(errno));
  // A short write counts as a failure and is not continued; it sets no errno, so the message below
  // gives none.
  const bool whole =
      write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(descriptor);
  if (!whole) throw DnsError("cannot write " + file.string());
}

std::vector<std::string> dnsmasqArguments(const DnsRecords &records) {
  std::vector<std::string> argv{DNSMASQ, "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--port=53", "--listen-address=127.0.0.1", "--bind-interfaces",
                                "--keep-in-foreground", "--pid-file=",
                                // dnsmasq-base has no user of its own to drop to.
                                "--user=root", "--local-ttl=" + std::to_string(records.ttlSeconds),
                                std::string("--host-record=") + READY_NAME + ",127.0.0.1"};
  for (const SrvHostRecord &srv : records.srv) {
    // The order is port, priority, weight, unlike the DNS record's own. With the defaults,
    // _ldap._tcp.example.test and target a.example.test give
    // "_ldap._tcp.example.test,a.example.test,389,0,0".
    argv.push_back("--srv-host=" + srv.name + "," + srv.target + "," + std::to_string(srv.port) +
                   "," + std::to_string(srv.priority) + "," + std::to_string(srv.weight));
  }
  for (const HostRecord &host : records.hosts)
    argv.push_back("--host-record=" + host.name + "," + host.address);
  for (const std::string &domain : records.localDomains) argv.push_back("--local=/" + domain + "/");
  return argv;
}

// Whether the server answers the name it always holds.
bool answers() {
  // A fresh resolver state reads /etc/resolv.conf anew on each call, so the query goes to the
  // server that the bind-mounted file names.
  struct __res_state state {};
  if (res_ninit(&state) != 0) return false;
  unsigned char answer[512];
  const int length = res_nquery(&state, READY_NAME, ns_c_in, ns_t_a, answer, sizeof answer);
  res_nclose(&state);
  return length > 0;
}

}  // namespace

void runInOwnNamespaces(char **argv) {
  if (std::getenv(INSIDE) != nullptr) {
    if (getpid() != 1) throw DnsError("the program runs outside the namespaces it asked for");
    bringLoopbackUp();
    return;
  }
  char program[PATH_MAX];
  // readlink() adds no terminator, hence the byte held back for it. The link gives the full path
  // even when argv[0] is a bare name.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) throw DnsError(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  program[length] = '\0';
  std::vector<std::string> arguments{UNSHARE};
  // A user who is not root becomes root of a user namespace of its own first.
  if (geteuid() != 0) arguments.insert(arguments.end(), {"--user", "--map-root-user"});
  // A new pid namespace takes in only later children, so --fork is what makes the program pid 1.
  // The "--" keeps unshare from reading the program's own options as its own.
  arguments.insert(arguments.end(),
                   {"--net", "--mount", "--pid", "--fork", "--kill-child", "--", program});
  for (char **argument = argv + 1; *argument != nullptr; ++argument)
    arguments.emplace_back(*argument);
  // Pointers are taken only once `arguments` is complete: growing the vector could move the
  // strings and leave them dangling.
  std::vector<char *> pointers;
  for (std::string &argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  setenv(INSIDE, "1", 1);
  // execv() discards whatever stdio still has buffered.
  std::fflush(nullptr);
  execv(UNSHARE, pointers.data());
  // Reached only when execv() failed. _Exit skips the exit handlers and static destructors.
  std::fprintf(stderr, "cannot run %s: %s\n", UNSHARE, std::strerror(errno));
  std::_Exit(127);
}

DnsServer::DnsServer(DnsRecords records) : records_(std::move(records)) {
  if (!insideOwnNamespaces())
    throw DnsError(
        "the DNS server runs only inside the test's own namespaces "
        "(runInOwnNamespaces at the start of main)");
  if (access(DNSMASQ, X_OK) != 0)
    throw DnsError(std::string(DNSMASQ) + " is missing: run scripts/install-deps");
  std::string pattern = (fs::temp_directory_path() / "ostrel-dns.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw DnsError(std::string("cannot make a temporary directory: ") + std::strerror(errno));
  directory_ = pattern;
  try {
    const fs::path resolvConf = directory_ / "resolv.conf";
    // One try of one second: a test that meets no server learns it at once.
    writeInPlace(resolvConf, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    // Mounted before start(), whose readiness check resolves through this very file.
    if (mount(resolvConf.c_str(), SYSTEM_RESOLV_CONF, nullptr, MS_BIND, nullptr) != 0)
      throw DnsError(std::string("cannot bind resolv.conf: ") + std::strerror(errno));
    start();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the mount and the directory
    // are undone here. start() leaves no dnsmasq behind when it throws for an early exit or a
    // timeout.
    umount2(SYSTEM_RESOLV_CONF, MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    throw;
  }
}

DnsServer::~DnsServer() {
  // dnsmasq goes first, as its log lies in the directory removed below. The lazy unmount works
  // even while something holds the file open.
  stopServer();
  umount2(SYSTEM_RESOLV_CONF, MNT_DETACH);
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

void DnsServer::replaceRecords(DnsRecords records) {
  // The old process must release port 53 before the new one can bind it. If start() throws, no
  // server runs, but the new records are kept and the mount stays.
  stopServer();
  records_ = std::move(records);
  start();
}

void DnsServer::halt() { stopServer(); }

// Returns only once dnsmasq answers, so callers can resolve at once. Expects no server running,
// since pid_ is overwritten.
void DnsServer::start() {
  const fs::path log = directory_ / "dnsmasq.log";
  pid_ = spawnProcess(dnsmasqArguments(records_), {.standardOutput = log, .standardError = log});
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (!answers()) {
    // Checked after each unanswered query, so that a dnsmasq that exits at once is reported with
    // its log instead of after the full timeout. Clearing pid_ keeps stopServer() from acting on
    // an ended process.
    if (std::optional<int> status = childExitStatus(pid_)) {
      pid_ = -1;
      throw DnsError("dnsmasq exited with status " + std::to_string(*status) + ":\n" +
                     fileTail(log));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stopServer();
      throw DnsError("dnsmasq did not answer within 10 s:\n" + fileTail(log));
    }
    std::this_thread::sleep_for(10ms);
  }
}

void DnsServer::stopServer() {
  // Makes a repeated stop harmless, as when the destructor follows halt().
  if (pid_ <= 0) return;
  stopProcess(pid_);
  pid_ = -1;
}

}  // namespace ostrel::testbed
