// Preparing, starting and stopping a private slapd: state directory, slapd.conf, data, listener.
#include "testbed/directory_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ldap.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "testbed/child_process.hpp"

namespace ostrel::testbed {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each program is given by its full path, as spawnProcess() needs. prepare() checks the three
// slapd programs before it makes a directory, so a machine without OpenLDAP gets a clear message.
const char SLAPD[] = "/usr/sbin/slapd";
const char SLAPADD[] = "/usr/sbin/slapadd";
const char SLAPPASSWD[] = "/usr/sbin/slappasswd";
const char OPENSSL[] = "/usr/bin/openssl";
const char SCHEMA_DIRECTORY[] = "/etc/ldap/schema";
const char MODULE_DIRECTORY[] = "/usr/lib/ldap";
// A state directory holding this file was made here, and only such a one is ever removed.
// For a server that dies with its process, the file names that process ("owner=PID").
const char MARKER[] = "ostrel-directory";
// Shared by makeStateDirectory() and the sweep in removeAbandonedDirectories(), which must agree
// on it. Detached servers get another prefix, so the sweep passes over them.
const char TEST_DIRECTORY_PREFIX[] = "ostrel-slapd.";

// How long one start may take before it counts as failed: on a loaded two-core machine (two
// test runs side by side, each with its slapd servers and sanitizer builds) a start that takes
// a second when idle has been seen to take many times that.
constexpr auto START_TIMEOUT = 60s;
// A start that failed in any way (the port taken by someone else before slapd bound it, slapd
// ending or not answering) is tried again on fresh ports, each failure's log kept.
constexpr int START_ATTEMPTS = 4;
// The readiness probe's pause between tries grows to this, so that servers starting side by
// side are not kept busy answering probes.
constexpr auto LONGEST_PROBE_PAUSE = 200ms;
// The map is sparse: many servers side by side cost little, and the benchmarks' data fits.
constexpr long long MAP_SIZE = 64LL * 1024 * 1024;

// Also frees a handle whose bind failed or never happened. unique_ptr does not call it for a null
// handle.
struct LdapHandleUnbind {
  void operator()(LDAP *handle) const noexcept { ldap_unbind_ext_s(handle, nullptr, nullptr); }
};
using LdapHandle = std::unique_ptr<LDAP, LdapHandleUnbind>;

// NotYet makes awaitReady() ask again; Failed ends the wait at once, because more time would not
// change the answer.
enum class Readiness { Ready, NotYet, Failed };

// slapd.conf splits its arguments at white space, so a path with a space in it has to stand in
// quotes.
std::string quoted(const fs::path &path) { return '"' + path.string() + '"'; }

void writeFile(const fs::path &file, const std::string &text) {
  // O_EXCL refuses a file that already exists, and the mode is given at creation, so the root
  // password is at no moment readable by other users.
  int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw DirectoryError("cannot create " + file.string() + ": " + std::strerror(errno));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    // write() may take only part of the text, so each round goes on from the first byte not yet
    // written.
    ssize_t n = write(descriptor, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close() may overwrite errno, so the cause is kept first.
      int error = errno;
      close(descriptor);
      throw DirectoryError("cannot write " + file.string() + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  close(descriptor);
}

// 128 random bits as hex: printable, so that a user can paste it from the password file.
std::string randomPassword() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw DirectoryError(std::string("getrandom: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  static const char DIGITS[] = "0123456789abcdef";
  std::string password;
  for (unsigned char byte : bytes) {
    // The high four bits come first: the byte 0xA7 becomes "a7". 16 bytes thus give 32 characters.
    password += DIGITS[byte >> 4];
    password += DIGITS[byte & 0x0F];
  }
  return password;
}

// A port that nobody listens on right now (the kernel's choice for port 0).
int freePort() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw DirectoryError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // bind() to port 0 makes the kernel choose a port, and getsockname() writes that choice back
  // into `address`.
  if (bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    int error = errno;
    close(socket);
    throw DirectoryError(std::string("cannot find a free port: ") + std::strerror(error));
  }
  // From here on the port is not reserved: another process may take it before slapd binds it,
  // which is why launch() tries more than once.
  close(socket);
  return ntohs(address.sin_port);
}

// slappasswd reads the password from the file, so that it is never on a command line.
std::string hashPassword(const fs::path &passwordFile, const fs::path &directory) {
  fs::path output = directory / "slappasswd.out";
  fs::path errors = directory / "slappasswd.log";
  // -T hashes the contents of the file, which writeFile() left without a line end. -n leaves the
  // line end off the output, so that the hash fits into the "rootpw" line as it is.
  int status = runProcess({SLAPPASSWD, "-n", "-T", passwordFile.string()},
                          {.standardOutput = output, .standardError = errors});
  std::string hash = fileTail(output);
  fs::remove(output);
  // fileTail() gives an empty string for a file it cannot read, so the prefix is checked as well
  // as the status; otherwise slapd.conf could get an empty password.
  if (status != 0 || hash.rfind("{SSHA}", 0) != 0) {
    throw DirectoryError("slappasswd could not hash the root password (status " +
                         std::to_string(status) + "):\n" + fileTail(errors));
  }
  return hash;
}

void makeCertificate(const fs::path &directory) {
  fs::path log = directory / "openssl.log";
  int status =
      runProcess({OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                  (directory / "server.key").string(), "-out", (directory / "server.crt").string()},
                 {.standardOutput = log, .standardError = log});
  if (status != 0) {
    throw DirectoryError("openssl could not make the certificate:\n" + fileTail(log));
  }
}

// The authority that signs the clients' certificates.
void makeClientAuthority(const fs::path &directory) {
  // The same log as the server certificate's. Each run truncates it, so the error text below comes
  // from this run alone.
  fs::path log = directory / "openssl.log";
  int status = runProcess(
      {OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/O=ostrel test/CN=client authority", "-keyout",
       (directory / "client-ca.key").string(), "-out", (directory / "client-ca.crt").string()},
      {.standardOutput = log, .standardError = log});
  if (status != 0) {
    throw DirectoryError("openssl could not make the client authority:\n" + fileTail(log));
  }
}

std::string slapdConfig(const DirectoryOptions &options, const std::string &rootDn,
                        const std::string &rootHash, const fs::path &directory) {
  std::ostringstream config;
  config << "# ostrel private directory: made for one server, removed when it stops.\n";
  for (const char *schema : {"core", "cosine", "inetorgperson"}) {
    config << "include " << quoted(fs::path(SCHEMA_DIRECTORY) / (std::string(schema) + ".schema"))
           << "\n";
  }
  for (const fs::path &schema : options.extraSchemas)
    config << "include " << quoted(schema) << "\n";
  config << "pidfile " << quoted(directory / "slapd.pid") << "\n"
         << "argsfile " << quoted(directory / "slapd.args") << "\n"
         << "modulepath " << MODULE_DIRECTORY << "\n"
         << "moduleload back_mdb\n"
         // Errors only: a log line per operation would weigh on the benchmarks.
         << "loglevel none\n";
  if (options.tls) {
    config << "TLSCertificateFile " << quoted(directory / "server.crt") << "\n"
           << "TLSCertificateKeyFile " << quoted(directory / "server.key") << "\n";
  }
  if (options.tls && options.clientCertificates) {
    config << "TLSCACertificateFile " << quoted(directory / "client-ca.crt") << "\n"
           << "TLSVerifyClient try\n";
  }
  for (const std::string &line : options.globalLines) config << line << "\n";
  config << "\ndatabase mdb\n"
         << "maxsize " << MAP_SIZE << "\n"
         << "suffix \"" << options.suffix << "\"\n"
         << "rootdn \"" << rootDn << "\"\n"
         << "rootpw " << rootHash << "\n"
         << "directory " << quoted(directory / "data")
         << "\n"
         // No disk flush at all: a test's data need not outlive its server, and slapd flushes
         // as it opens the database, before it answers, which under heavy disk traffic (builds,
         // other servers) has held a start for longer than the whole wait.
         << "dbnosync\n";
  for (const std::string &line : options.databaseLines) config << line << "\n";
  return config.str();
}

// Gives an empty directory that only its owner can enter, as a canonical path. That path goes into
// slapd's command line, where stopDetachedDirectory() later looks for the same text, so both sides
// must resolve symbolic links.
fs::path makeStateDirectory(const fs::path &requested, bool detached) {
  if (requested.empty()) {
    std::string prefix = detached ? "ostrel-directory." : TEST_DIRECTORY_PREFIX;
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp() replaces the X's in place, so it needs a writable string, and makes the directory
    // with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw DirectoryError("cannot make a temporary directory: " +
                           std::string(std::strerror(errno)));
    }
    return fs::canonical(pattern);
  }
  std::error_code error;
  fs::create_directories(requested, error);
  if (error) throw DirectoryError("cannot make " + requested.string() + ": " + error.message());
  // The whole directory is deleted when the server stops, so one that already holds files is
  // refused rather than taken over.
  if (!fs::is_empty(requested)) {
    throw DirectoryError("the state directory " + requested.string() + " is not empty");
  }
  // A directory that existed before may be open to others; the password, the keys and the data go
  // in here.
  fs::permissions(requested, fs::perms::owner_all, fs::perm_options::replace);
  return fs::canonical(requested);
}

// The root bind either works, or tells why the server is not (yet) there.
Readiness tryRootBind(const std::string &url, const std::string &rootDn,
                      const std::string &password, std::string *why) {
  LDAP *raw = nullptr;
  // This only parses the URL and does not connect, so a failure here is final and not a sign of a
  // server that is still starting.
  if (ldap_initialize(&raw, url.c_str()) != LDAP_SUCCESS) {
    *why = "libldap does not take the URL " + url;
    return Readiness::Failed;
  }
  LdapHandle handle{raw};
  int version = LDAP_VERSION3;
  // One second for each step keeps a server that accepts but does not answer from holding up
  // awaitReady(), which must also notice that the child has exited or the deadline has passed.
  timeval timeout{1, 0};
  ldap_set_option(handle.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(handle.get(), LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(handle.get(), LDAP_OPT_TIMEOUT, &timeout);
  // berval has no const form; the bind only reads the password.
  berval credentials{password.size(), const_cast<char *>(password.data())};
  int code = ldap_sasl_bind_s(handle.get(), rootDn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, nullptr);
  if (code == LDAP_SUCCESS) return Readiness::Ready;
  // These codes mean that nobody answered or that the server cannot serve yet. Any other, such as
  // invalid credentials, is a real answer that asking again would not change.
  if (code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT || code == LDAP_CONNECT_ERROR ||
      code == LDAP_BUSY || code == LDAP_UNAVAILABLE) {
    return Readiness::NotYet;
  }
  *why = std::string("the root bind failed: ") + ldap_err2string(code);
  return Readiness::Failed;
}

// The servers that this process runs. A test that ends through exit() skips the destructors,
// so they are stopped here, their directories removed too; after an abort or a kill, the
// death signal of each server ends it.
class LiveServers {
 public:
  // The pointers are not owned. A server takes itself out in stop(), before its object goes away.
  void add(DirectoryServer *server) {
    std::lock_guard lock(mutex_);
    servers_.push_back(server);
  }
  void remove(DirectoryServer *server) {
    std::lock_guard lock(mutex_);
    // A pointer that is not in the list is no error, so stop() can call this more than once, and
    // for a detached server that was never added.
    servers_.erase(std::remove(servers_.begin(), servers_.end(), server), servers_.end());
  }
  void stopAll() {
    std::vector<DirectoryServer *> servers;
    {
      std::lock_guard lock(mutex_);
      // The list is copied and the lock released before any server is stopped: stop() calls
      // remove(), which takes the same mutex and would deadlock, and which changes the list during
      // the loop.
      servers = servers_;
    }
    for (DirectoryServer *server : servers) server->stop();
  }

 private:
  std::mutex mutex_;
  std::vector<DirectoryServer *> servers_;
};

// Never destroyed, so that it is still there when the exit handler runs.
LiveServers &liveServers() {
  // The first use makes the list and registers the exit handler, once even if several threads come
  // here together.
  static LiveServers *const servers = [] {
    auto *made = new LiveServers;
    std::atexit([] { liveServers().stopAll(); });
    return made;
  }();
  return *servers;
}

// This process's pid namespace: a pid names a process only within the namespace it came from.
std::string pidNamespace() {
  struct stat status {};
  // The inode number of the namespace file is the same for processes that share a pid namespace,
  // and so serves as its name.
  return stat("/proc/self/ns/pid", &status) == 0 ? std::to_string(status.st_ino) : "unknown";
}

// What the marker of a server that dies with this process says.
std::string ownerMark(pid_t owner) {
  // Gives a line such as "owner=4242 pidns=4026531836". removeAbandonedDirectories() takes it
  // apart by the "owner=" prefix and the first space, so both must change together.
  return "owner=" + std::to_string(owner) + " pidns=" + pidNamespace() + "\n";
}

// The temporary directories of servers whose process died without stopping them (an abort,
// a kill): their slapd ended with it, by its death signal, but the files stayed.
void removeAbandonedDirectories() {
  std::error_code error;
  // Starts with the space, since the comparison below covers the rest of the line from the space
  // on.
  const std::string ourNamespace = " pidns=" + pidNamespace();
  for (const fs::directory_entry &entry :
       fs::directory_iterator(fs::temp_directory_path(), error)) {
    if (entry.path().filename().string().rfind(TEST_DIRECTORY_PREFIX, 0) != 0) continue;
    std::ifstream marker(entry.path() / MARKER);
    std::string line;
    // A directory without a marker is left alone: it may belong to a server that is just being
    // prepared, between mkdtemp() and the writing of the marker.
    if (!std::getline(marker, line) || line.rfind("owner=", 0) != 0) continue;
    std::size_t space = line.find(' ');
    // A pid from another namespace, such as a container that shares the temporary directory, would
    // say nothing here: its owner may be alive though no such pid is seen.
    if (space == std::string::npos || line.compare(space, std::string::npos, ourNamespace) != 0) {
      continue;
    }
    // Skips the six characters of "owner="; atoi stops at the space, so "owner=4242 pidns=..."
    // gives 4242.
    pid_t owner = std::atoi(line.c_str() + 6);
    // If the pid has since gone to another process, the owner seems alive and the directory stays:
    // a leftover is kept rather than a live server's files removed.
    if (owner > 0 && !processRunning(owner)) fs::remove_all(entry.path(), error);
  }
}

// The kernel lists the arguments with a zero byte after each one. They are compared whole, so
// "/tmp/a/slapd.conf" does not match "/tmp/a/slapd.conf.old". For a process that is gone the text
// is empty and the answer is false.
bool commandLineNames(pid_t pid, const fs::path &config) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string arguments = text.str();
  std::string wanted = config.string();
  std::size_t start = 0;
  while (start < arguments.size()) {
    std::size_t end = arguments.find('\0', start);
    if (end == std::string::npos) end = arguments.size();
    if (arguments.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

DirectoryServer::DirectoryServer(DirectoryOptions options)
    : options_(std::move(options)), owner_(getpid()) {
  rootDn_ = options_.rootDn.empty() ? "cn=admin," + options_.suffix : options_.rootDn;
  // Registered before any work starts, so that an exit() at a later point finds the server. A
  // detached one is left out, since it must survive the exit.
  if (!options_.detached) liveServers().add(this);
  try {
    prepare();
    launch();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the process and
    // directory made so far are cleared here, for a detached server too.
    stop();
    throw;
  }
}

DirectoryServer::~DirectoryServer() {
  if (options_.detached) return;
  try {
    stop();
  } catch (...) {
    // A destructor must not throw; the death signal still ends the server with this process.
  }
}

std::string DirectoryServer::url() const {
  return "ldap://" + host_ + ":" + std::to_string(port_) + "/";
}
std::string DirectoryServer::tlsUrl() const {
  return "ldaps://" + host_ + ":" + std::to_string(tlsPort_) + "/";
}
fs::path DirectoryServer::passwordFile() const { return directory_ / "root-password"; }
fs::path DirectoryServer::certificateFile() const { return directory_ / "server.crt"; }
fs::path DirectoryServer::keyFile() const { return directory_ / "server.key"; }

// Works in two steps: openssl makes a key and a signing request, then the authority from
// makeClientAuthority() signs the request. The name becomes part of the file names and of the
// subject, and a "/" would act as a separator in both.
DirectoryServer::ClientIdentity DirectoryServer::makeClientCertificate(
    const std::string &name) const {
  if (!options_.tls || !options_.clientCertificates)
    throw DirectoryError("the server was started without client certificates");
  ClientIdentity identity{directory_ / ("client-" + name + ".crt"),
                          directory_ / ("client-" + name + ".key")};
  const fs::path request = directory_ / ("client-" + name + ".csr");
  const fs::path log = directory_ / "openssl.log";
  const SpawnOptions quiet{.standardOutput = log, .standardError = log};
  int status =
      runProcess({OPENSSL, "req", "-new", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/O=ostrel test/CN=" + name,
                  "-keyout", identity.key.string(), "-out", request.string()},
                 quiet);
  // Signing needs the request file. Both steps truncate the same log, so on failure it holds the
  // output of the step that failed.
  if (status == 0) {
    status = runProcess(
        {OPENSSL, "x509", "-req", "-in", request.string(), "-CA",
         (directory_ / "client-ca.crt").string(), "-CAkey", (directory_ / "client-ca.key").string(),
         "-CAcreateserial", "-days", "2", "-out", identity.certificate.string()},
        quiet);
  }
  if (status != 0)
    throw DirectoryError("openssl could not make a client certificate:\n" + fileTail(log));
  return identity;
}

std::string DirectoryServer::ldapiUrl() const {
  std::string path = (directory_ / "ldapi").string();
  std::string escaped;
  for (char c : path) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  return "ldapi://" + escaped;
}

// The order of the steps is fixed: the password file comes before its hash, the hash before
// slapd.conf, and the certificates, slapd.conf and data directory before slapadd, which reads the
// configuration.
void DirectoryServer::prepare() {
  for (const char *program : {SLAPD, SLAPADD, SLAPPASSWD}) {
    if (access(program, X_OK) != 0) {
      throw DirectoryError(std::string(program) + " is missing: run scripts/install-deps");
    }
  }
  if (!options_.detached) removeAbandonedDirectories();
  directory_ = makeStateDirectory(options_.stateDirectory, options_.detached);
  writeFile(directory_ / MARKER, options_.detached ? std::string("detached\n") : ownerMark(owner_));
  // Set only now: if makeStateDirectory() refused the caller's directory, the stop() in the
  // constructor must not delete it.
  ownsDirectory_ = true;

  rootPassword_ = randomPassword();
  writeFile(passwordFile(), rootPassword_);
  std::string rootHash = hashPassword(passwordFile(), directory_);
  if (options_.tls) makeCertificate(directory_);
  if (options_.tls && options_.clientCertificates) makeClientAuthority(directory_);
  writeFile(directory_ / "slapd.conf", slapdConfig(options_, rootDn_, rootHash, directory_));
  // The mdb backend does not create its directory, so it must exist before slapadd or slapd opens
  // the database.
  fs::create_directory(directory_ / "data");
  fs::permissions(directory_ / "data", fs::perms::owner_all, fs::perm_options::replace);

  if (!options_.ldif.empty()) {
    writeFile(directory_ / "data.ldif", options_.ldif);
    fs::path log = directory_ / "slapadd.log";
    // slapadd writes to the database files directly, so this has to come before slapd runs. -q
    // does fewer checks for speed; a load that fails is thrown away with the whole directory.
    int status = runProcess({SLAPADD, "-q", "-f", (directory_ / "slapd.conf").string(), "-l",
                             (directory_ / "data.ldif").string()},
                            {.standardOutput = log, .standardError = log});
    if (status != 0) throw DirectoryError("slapadd could not load the LDIF:\n" + fileTail(log));
  }
}

void DirectoryServer::launch() {
  std::string failures;
  for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
    port_ = freePort();
    if (options_.tls) {
      tlsPort_ = freePort();
      while (tlsPort_ == port_) tlsPort_ = freePort();
    }
    spawn();
    std::string why;
    if (awaitReady(&why)) return;
    const fs::path kept = keepFailedLog(attempt);
    std::string failure =
        "attempt " + std::to_string(attempt) + " on port " + std::to_string(port_) + ": " + why +
        "\n(slapd's whole log: " + (kept.empty() ? std::string("not kept") : kept.string()) + ")\n";
    // Seen in the test's output even when a later attempt starts it.
    std::fprintf(stderr, "ostrel test bed: slapd did not start, %s", failure.c_str());
    failures += failure;
  }
  throw DirectoryError("slapd did not start in " + std::to_string(START_ATTEMPTS) + " attempts:\n" +
                       failures);
}

// The log of a start that failed, copied out of the state directory (which goes with the
// server) into the temporary directory, for the report; empty when it could not be copied.
fs::path DirectoryServer::keepFailedLog(int attempt) const {
  fs::path kept =
      fs::temp_directory_path() / ("ostrel-slapd-start-failure." + std::to_string(getpid()) + "." +
                                   std::to_string(port_) + "." + std::to_string(attempt) + ".log");
  std::error_code error;
  fs::copy_file(directory_ / "slapd.log", kept, fs::copy_options::overwrite_existing, error);
  return error ? fs::path() : kept;
}

// slapd takes all its listeners as one argument, separated by spaces. The ports must be chosen
// before this is called.
void DirectoryServer::spawn() {
  std::string listeners = url();
  if (options_.tls) listeners += " " + tlsUrl();
  if (options_.ldapi) listeners += " " + ldapiUrl();
  // With -d slapd stays in the foreground instead of forking away, so pid_ is the server itself:
  // childExitStatus() can watch it and the death signal reaches it.
  pid_ = spawnProcess(
      {SLAPD, "-f", (directory_ / "slapd.conf").string(), "-h", listeners, "-d", "none"},
      {.standardOutput = directory_ / "slapd.log",
       .standardError = directory_ / "slapd.log",
       .detached = options_.detached});
}

void DirectoryServer::halt() {
  if (getpid() != owner_ || pid_ <= 0) return;
  resume();  // a stopped process would hold SIGTERM until the grace ran out
  stopProcess(pid_);
  pid_ = -1;
}

void DirectoryServer::kill() {
  if (getpid() != owner_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  paused_ = false;
}

namespace {

// Whether every thread of the process is stopped. A stop signal is only queued by kill(2):
// a thread that is running goes on until the kernel next looks, and on a loaded machine it
// may still answer a request that arrives just after.
bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const fs::directory_entry &task : fs::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // a thread that ended meanwhile
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
  }
  return !error;
}

}  // namespace

void DirectoryServer::pause() {
  if (getpid() != owner_ || pid_ <= 0 || paused_) return;
  if (::kill(pid_, SIGSTOP) != 0)
    throw DirectoryError(std::string("cannot pause slapd: ") + std::strerror(errno));
  paused_ = true;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!allThreadsStopped(pid_)) {
    if (std::chrono::steady_clock::now() > giveUp)
      throw DirectoryError("slapd did not stop within 30 s of SIGSTOP");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void DirectoryServer::resume() {
  if (getpid() != owner_ || pid_ <= 0 || !paused_) return;
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

// Keeps the ports, so URLs handed out earlier stay valid; for that reason no other port is tried,
// unlike in launch(). After a failure the directory remains until stop().
void DirectoryServer::restart() {
  halt();
  std::string why;
  spawn();
  if (!awaitReady(&why)) throw DirectoryError("slapd did not start again: " + why);
}

bool DirectoryServer::awaitReady(std::string *why) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + START_TIMEOUT;
  std::chrono::milliseconds pause = 10ms;
  for (;;) {
    if (std::optional<int> status = childExitStatus(pid_)) {
      pid_ = -1;
      *why = "it exited with status " + std::to_string(*status) + " after " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count()) +
             " ms:\n" + fileTail(directory_ / "slapd.log");
      return false;
    }
    std::string bindError;
    Readiness readiness = tryRootBind(url(), rootDn_, rootPassword_, &bindError);
    if (readiness == Readiness::Ready) return true;
    if (readiness == Readiness::Failed || std::chrono::steady_clock::now() >= deadline) {
      stopProcess(pid_);
      pid_ = -1;
      *why = (readiness == Readiness::Failed
                  ? bindError
                  : "it did not answer within " + std::to_string(START_TIMEOUT.count()) + " s") +
             "; its output:\n" + fileTail(directory_ / "slapd.log");
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, LONGEST_PROBE_PAUSE);
  }
}

void DirectoryServer::stop() {
  // A forked copy of the test process (a death test) must leave the server alone.
  if (getpid() != owner_) return;
  liveServers().remove(this);
  if (pid_ > 0) {
    resume();
    stopProcess(pid_);
    pid_ = -1;
  }
  if (ownsDirectory_) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    ownsDirectory_ = false;
  }
}

std::string suffixEntryLdif(const std::string &suffix) {
  // For "dc=example,dc=com" this is "dc=example" and the value below is "example". Without a
  // comma, find() gives npos and the whole suffix is taken.
  std::string first = suffix.substr(0, suffix.find(','));
  std::string value = first.rfind("dc=", 0) == 0 ? first.substr(3) : first;
  return "dn: " + suffix + "\nobjectClass: dcObject\nobjectClass: organization\no: " + value +
         "\ndc: " + value + "\n";
}

void stopDetachedDirectory(const fs::path &stateDirectory) {
  std::error_code error;
  // Resolved as makeStateDirectory() did it, so that the path of slapd.conf matches the one on
  // slapd's command line.
  fs::path directory = fs::canonical(stateDirectory, error);
  if (error || !fs::exists(directory / MARKER)) {
    throw DirectoryError(stateDirectory.string() + " is not a state directory of ostrel-directory");
  }
  std::ifstream pidFile(directory / "slapd.pid");
  // Stays 0 when there is no readable pid file, as after a server that has already ended; then the
  // directory is simply removed.
  pid_t pid = 0;
  // A stale pid may belong to another process by now: only our slapd is signalled.
  if (pidFile >> pid && pid > 0 && commandLineNames(pid, directory / "slapd.conf")) {
    stopProcess(pid);
  }
  // Unlike stop(), this reports a failure, since the caller asked for the removal and no later
  // step would repeat it.
  fs::remove_all(directory, error);
  if (error) throw DirectoryError("cannot remove " + directory.string() + ": " + error.message());
}

}  // namespace ostrel::testbed
