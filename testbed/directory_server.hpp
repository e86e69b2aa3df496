// A private OpenLDAP slapd on a free local port, with its own configuration, data and password.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testbed {

// The server could not be prepared or did not come up; the message carries slapd's output.
struct DirectoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DirectoryOptions {
  std::string suffix = "dc=example,dc=com";
  std::string rootDn;  // empty: "cn=admin," followed by the suffix
  // Loaded with slapadd before the server starts; empty leaves the database empty. It holds
  // every entry, the suffix's own included (see suffixEntryLdif). Users that bind with a
  // password of their own carry it as a "userPassword:" line.
  std::string ldif;
  // Schema files included after core, cosine and inetorgperson (such as nis.schema).
  std::vector<std::filesystem::path> extraSchemas;
  // slapd.conf lines before the database section, such as "sizelimit 50".
  std::vector<std::string> globalLines;
  // Lines at the end of the database section: "access to ..." rules (which replace the
  // default "access to * by * read", so end them with one), "limits dn.exact=... size=2".
  std::vector<std::string> databaseLines;
  // Also listen on ldaps:// with a self-signed certificate for 127.0.0.1 made for this run.
  bool tls = false;
  // With tls: a certificate authority made for this run, whose client certificates
  // (makeClientCertificate) the server asks for and trusts (TLSVerifyClient try), so that a
  // client can bind with SASL EXTERNAL.
  bool clientCertificates = false;
  // Also listen on ldapi:// (a socket in the state directory), where slapd knows the client
  // by its process's user and group.
  bool ldapi = false;
  // The server outlives this process and the DirectoryServer object: only stop() or
  // stopDetachedDirectory() ends it. Otherwise it is stopped by the destructor, or at exit,
  // and it dies with the thread that started it (keep that thread for the server's life).
  bool detached = false;
  // Where the configuration, data, password and logs go: created, and it must be empty if it
  // exists. Empty: a fresh temporary directory. Removed when the server is stopped; one that
  // a crashed test left behind is removed when the next server starts.
  std::filesystem::path stateDirectory;
};

// The server runs from construction until stop() or destruction (unless detached). A start
// that fails is tried again on fresh ports, a few times, each wait long enough for a loaded
// machine; the log of each failed start is kept in the temporary directory. The constructor
// throws DirectoryError when no attempt started it; the message holds every attempt's reason.
class DirectoryServer {
 public:
  explicit DirectoryServer(DirectoryOptions options);
  ~DirectoryServer();
  DirectoryServer(const DirectoryServer &) = delete;
  DirectoryServer &operator=(const DirectoryServer &) = delete;

  const std::string &host() const { return host_; }  // "127.0.0.1"
  int port() const { return port_; }
  std::string url() const;  // "ldap://127.0.0.1:PORT/"
  const std::string &suffix() const { return options_.suffix; }
  const std::string &rootDn() const { return rootDn_; }
  // For tests only, and never to be printed or logged.
  const std::string &rootPassword() const { return rootPassword_; }
  // The file (mode 0600) that holds the root password, for a user or a script.
  std::filesystem::path passwordFile() const;
  const std::filesystem::path &stateDirectory() const { return directory_; }
  pid_t pid() const { return pid_; }

  // With the tls option: the ldaps:// port and URL, and the certificate (also the one CA to
  // trust) and key files.
  int tlsPort() const { return tlsPort_; }
  std::string tlsUrl() const;
  std::filesystem::path certificateFile() const;
  std::filesystem::path keyFile() const;

  // With clientCertificates: a new certificate with the subject "cn=NAME,o=ostrel test" and
  // its key, signed by the run's authority, in the state directory.
  struct ClientIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };
  ClientIdentity makeClientCertificate(const std::string &name) const;

  // With ldapi: the socket's URL, "ldapi://" and its path escaped.
  std::string ldapiUrl() const;

  // Stops the server by its pid (SIGTERM, SIGKILL after a bound) and removes the state
  // directory. Safe to call more than once.
  void stop();

  // Stops slapd by its pid but keeps its configuration and data, as a server that went down
  // does; restart() starts it again on the same port(s), halting a running one first.
  // restart() throws DirectoryError when the server does not come up again.
  void halt();
  void restart();

  // As a server that crashes: SIGKILL by its pid, nothing cleaned up; restart() starts it
  // again on its port(s) with its data.
  void kill();
  // As a server that hangs: SIGSTOP, and the kernel still accepts connections on its port
  // that nobody answers; resume() (SIGCONT) lets it answer them. halt(), restart() and stop()
  // resume a paused server first.
  void pause();
  void resume();
  bool paused() const { return paused_; }

 private:
  void prepare();
  void launch();
  void spawn();
  bool awaitReady(std::string *why);
  std::filesystem::path keepFailedLog(int attempt) const;

  DirectoryOptions options_;
  std::string host_ = "127.0.0.1";
  std::string rootDn_;
  std::string rootPassword_;
  std::filesystem::path directory_;
  bool ownsDirectory_ = false;  // true once it holds our marker: only then is it removed
  pid_t owner_ = 0;             // the process that started the server
  pid_t pid_ = -1;
  bool paused_ = false;
  int port_ = 0;
  int tlsPort_ = 0;
};

// The LDIF of the suffix's own entry, for a suffix whose first component is dc=...
std::string suffixEntryLdif(const std::string &suffix);

// Stops a server that was started detached into `stateDirectory` (by the pid that slapd
// wrote there) and removes the directory. Throws DirectoryError for a directory that is not
// such a server's.
void stopDetachedDirectory(const std::filesystem::path &stateDirectory);

}  // namespace ostrel::testbed
