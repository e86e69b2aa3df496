// The private directory server: it answers, instances do not meet, stop leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ldap.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/child_process.hpp"
#include "testbed/directory_server.hpp"
#include "testbed/replica_set.hpp"
#include "tests/support/text_files.hpp"

namespace ostrel::testbed {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::readFile;

// The expected root DN is built from this text while withData sets no suffix, so it has to equal
// the suffix a default DirectoryOptions gives.
const std::string SUFFIX = "dc=example,dc=com";
// Defined after SUFFIX because globals of one file are initialized in order. The suffix entry
// comes first since slapd needs a parent before its child. Ann's DN is spelled out, so it must
// change along with SUFFIX.
const std::string LDIF = suffixEntryLdif(SUFFIX) +
                         "\n"
                         "dn: cn=Ann,dc=example,dc=com\n"
                         "objectClass: inetOrgPerson\n"
                         "cn: Ann\n"
                         "sn: Smith\n"
                         "userPassword: ann-secret\n";

// Unbinding also frees the handle, so it is needed even after a bind that failed or never
// connected.
struct Unbind {
  void operator()(LDAP *handle) const noexcept { ldap_unbind_ext_s(handle, nullptr, nullptr); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;

// The result code of a simple bind at `url`; a CA file makes ldaps:// trust that certificate.
// A bind that waits longer than `timeoutSeconds` (when not 0) gives up.
int simpleBind(const std::string &url, const std::string &dn, const std::string &password,
               const fs::path &caFile = {}, int timeoutSeconds = 0) {
  LDAP *raw = nullptr;
  // This only parses the URL and makes the handle; no connection is opened yet, so a dead server
  // shows up in the result of the bind.
  if (ldap_initialize(&raw, url.c_str()) != LDAP_SUCCESS) return LDAP_PARAM_ERROR;
  Connection connection{raw};
  // libldap handles start at protocol version 2, which slapd refuses by default.
  int version = LDAP_VERSION3;
  ldap_set_option(connection.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  if (timeoutSeconds > 0) {
    // Two bounds are needed: the first limits the connect, the second the wait for an answer. A
    // stopped process still gets connections completed by the kernel, so there only the second one
    // ends the call.
    timeval bound{timeoutSeconds, 0};
    ldap_set_option(connection.get(), LDAP_OPT_NETWORK_TIMEOUT, &bound);
    ldap_set_option(connection.get(), LDAP_OPT_TIMEOUT, &bound);
  }
  if (!caFile.empty()) {
    int demand = LDAP_OPT_X_TLS_DEMAND;
    int newContext = 0;
    ldap_set_option(connection.get(), LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str());
    ldap_set_option(connection.get(), LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    // This must follow the other TLS options, because the new context is built from what the
    // handle holds at that moment. The value 0 asks for a client context.
    ldap_set_option(connection.get(), LDAP_OPT_X_TLS_NEWCTX, &newContext);
  }
  // The berval borrows the password's bytes, which outlive this synchronous call; the cast is
  // there only because its pointer type is not const.
  berval credentials{password.size(), const_cast<char *>(password.data())};
  return ldap_sasl_bind_s(connection.get(), dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                          nullptr, nullptr);
}

DirectoryOptions withData() {
  DirectoryOptions options;
  options.ldif = LDIF;
  return options;
}

TEST(DirectoryServer, AnswersTheRootAndTheUsersOfItsData) {
  DirectoryServer server(withData());
  EXPECT_EQ(server.url(), "ldap://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(server.rootDn(), "cn=admin," + SUFFIX);
  EXPECT_EQ(simpleBind(server.url(), server.rootDn(), server.rootPassword()), LDAP_SUCCESS);
  EXPECT_EQ(simpleBind(server.url(), server.rootDn(), "wrong"), LDAP_INVALID_CREDENTIALS);
  EXPECT_EQ(simpleBind(server.url(), "cn=Ann," + SUFFIX, "ann-secret"), LDAP_SUCCESS);
}

TEST(DirectoryServer, KeepsTheRootPasswordInItsFileOnly) {
  DirectoryServer server(withData());
  // The comparison covers the whole file, so even a trailing newline after the password would fail
  // it.
  EXPECT_EQ(readFile(server.passwordFile()), server.rootPassword());
  struct stat status {};
  ASSERT_EQ(stat(server.passwordFile().c_str(), &status), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::string config = readFile(server.stateDirectory() / "slapd.conf");
  EXPECT_NE(config.find("rootpw {SSHA}"), std::string::npos);
  EXPECT_EQ(config.find(server.rootPassword()), std::string::npos);
}

TEST(DirectoryServer, InstancesSideBySideHaveTheirOwnPortsAndPasswords) {
  DirectoryServer first(withData());
  DirectoryServer second(withData());
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.stateDirectory(), second.stateDirectory());
  EXPECT_EQ(simpleBind(second.url(), second.rootDn(), second.rootPassword()), LDAP_SUCCESS);
  EXPECT_EQ(simpleBind(second.url(), second.rootDn(), first.rootPassword()),
            LDAP_INVALID_CREDENTIALS);
}

TEST(DirectoryServer, StopLeavesNoProcessAndNoFiles) {
  DirectoryServer server(withData());
  // The pid and the directory are noted before the stop, to be checked once the server is gone.
  pid_t pid = server.pid();
  fs::path directory = server.stateDirectory();
  ASSERT_TRUE(processRunning(pid));
  server.stop();
  EXPECT_FALSE(processRunning(pid));
  EXPECT_FALSE(fs::exists(directory));
  // Stopping twice has to be harmless: an exception here would fail the test.
  server.stop();
}

TEST(ReplicaSet, EachReplicaIsKilledPausedAndRestartedOnItsOwnPortWithItsData) {
  ReplicaSet replicas(withData());
  ASSERT_EQ(replicas.size(), 3u);
  const std::string ann = "cn=Ann," + SUFFIX;
  // The one-second bound keeps a paused replica from hanging the test. Binding as Ann rather than
  // as the root also proves that the data is there.
  auto answers = [&](std::size_t replica) {
    return simpleBind(replicas[replica].url(), ann, "ann-secret", {}, 1);
  };
  // The ports before any disturbance, for comparison after the restarts.
  std::vector<int> ports;
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    EXPECT_EQ(answers(i), LDAP_SUCCESS) << "replica " << i << " holds the same data";
    ports.push_back(replicas[i].port());
    EXPECT_EQ(replicas.indexOfPort(ports.back()), i);
  }
  EXPECT_EQ(replicas.serverList(),
            replicas[0].url() + " " + replicas[1].url() + " " + replicas[2].url());

  const pid_t killed = replicas[0].pid();
  replicas[0].kill();
  EXPECT_FALSE(processRunning(killed));
  // Nothing listens on the port any more, so the connection is refused, unlike the timeout of a
  // paused replica below.
  EXPECT_EQ(answers(0), LDAP_SERVER_DOWN);
  EXPECT_EQ(answers(1), LDAP_SUCCESS) << "the others go on";

  replicas[1].pause();
  EXPECT_TRUE(processRunning(replicas[1].pid()));
  EXPECT_EQ(answers(1), LDAP_TIMEOUT) << "connected by the kernel, answered by nobody";
  replicas[1].resume();
  EXPECT_EQ(answers(1), LDAP_SUCCESS);

  // By the final loop the replicas have come three ways: 0 restarted after a kill, 1 only resumed,
  // 2 restarted while paused.
  replicas[0].restart();
  replicas[2].pause();
  replicas[2].restart();  // a paused replica too
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    EXPECT_EQ(replicas[i].port(), ports[i]) << "replica " << i << " on its own port again";
    EXPECT_EQ(answers(i), LDAP_SUCCESS) << "replica " << i;
  }
}

// Each failed start is tried again on a fresh port; the error tells every attempt, and the
// whole log of each is kept outside the state directory, which goes.
TEST(DirectoryServer, FailsWithSlapdsOwnWordsAndCleansUp) {
  DirectoryOptions options;
  options.databaseLines = {"no-such-directive here"};
  // The pid in the name keeps test processes running at the same time apart.
  fs::path state = fs::temp_directory_path() / ("ostrel-fixture-test-" + std::to_string(getpid()));
  options.stateDirectory = state;
  try {
    DirectoryServer server(options);
    ADD_FAILURE() << "a server with a broken configuration started";
  } catch (const DirectoryError &error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("no-such-directive"), std::string::npos) << message;
    const std::string marker = "(slapd's whole log: ";
    int logs = 0;
    for (std::size_t at = message.find(marker); at != std::string::npos;
         at = message.find(marker, at + 1)) {
      ++logs;
      // The path runs from the end of the marker to the next closing parenthesis, so it must not
      // contain one itself. With the 20-character marker found at 100 and the parenthesis at 150,
      // the path is the 30 characters from 120.
      const std::size_t from = at + marker.size();
      const fs::path log = message.substr(from, message.find(')', from) - from);
      EXPECT_NE(readFile(log).find("no-such-directive"), std::string::npos) << log;
      // The logs lie outside the state directory, so the test has to remove them itself.
      fs::remove(log);
    }
    // One log for each attempt: the first start and three more.
    EXPECT_EQ(logs, 4) << message;
    EXPECT_NE(message.find("attempt 4 on port"), std::string::npos) << message;
  }
  EXPECT_FALSE(fs::exists(state));
}

TEST(DirectoryServer, ServesLdapsWithItsOwnCertificate) {
  DirectoryOptions options = withData();
  options.tls = true;
  DirectoryServer server(options);
  EXPECT_NE(server.tlsPort(), server.port());
  // The bind helper demands a verified certificate, so success shows that the server's own
  // certificate file is enough to trust it.
  EXPECT_EQ(
      simpleBind(server.tlsUrl(), server.rootDn(), server.rootPassword(), server.certificateFile()),
      LDAP_SUCCESS);
}

// key=value lines, as ostrel-directory start prints them.
std::map<std::string, std::string> readSettings(const std::string &text) {
  std::map<std::string, std::string> settings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t equals = line.find('=');
    // Only the first equals sign splits the line, since DNs contain more:
    // "bind_dn=cn=admin,dc=example" gives the key "bind_dn" and the value "cn=admin,dc=example". A
    // repeated key keeps its last value.
    if (equals != std::string::npos) settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

// Stops a detached server that a failed check left running, and removes the work files.
struct CommandCleanup {
  fs::path work;
  fs::path state;
  ~CommandCleanup() {
    try {
      // The server is stopped before the files go, as its state lies inside the work directory.
      // After a successful stop the state is gone and this does nothing. An exception leaving a
      // destructor would end the process, hence the catch.
      if (fs::exists(state)) stopDetachedDirectory(state);
    } catch (const DirectoryError &) {
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
};

TEST(DirectoryCommand, StartsAServerThatOutlivesItAndStopsIt) {
  fs::path work = fs::temp_directory_path() / ("ostrel-cli-test-" + std::to_string(getpid()));
  fs::path state = work / "state";
  fs::create_directories(work);
  // Made before the server starts, so that a failed ASSERT, which returns from the test, still
  // cleans up.
  CommandCleanup cleanup{work, state};
  // The temporary stream closes at the end of the statement, so the data is on disk before the
  // command reads it.
  std::ofstream(work / "data.ldif") << LDIF;
  ASSERT_EQ(runProcess({OSTREL_DIRECTORY_CLI, "start", "--ldif", (work / "data.ldif").string(),
                        "--state", state.string()},
                       {.standardOutput = work / "out", .standardError = work / "err"}),
            0)
      << readFile(work / "err");
  std::map<std::string, std::string> settings = readSettings(readFile(work / "out"));
  // A missing pid line gives an empty string, on which stoi throws, failing the test.
  pid_t pid = std::stoi(settings["pid"]);
  // The command prints the resolved path, which differs from `state` where the temporary directory
  // is reached through a symbolic link.
  EXPECT_EQ(settings["state"], fs::canonical(state).string());
  EXPECT_TRUE(processRunning(pid));
  EXPECT_EQ(simpleBind(settings["url"], settings["bind_dn"], readFile(settings["password_file"])),
            LDAP_SUCCESS);
  EXPECT_EQ(settings["url"], "ldap://127.0.0.1:" + settings["port"] + "/");

  EXPECT_EQ(runProcess({OSTREL_DIRECTORY_CLI, "stop", "--state", state.string()},
                       {.standardOutput = work / "out", .standardError = work / "err"}),
            0)
      << readFile(work / "err");
  EXPECT_FALSE(processRunning(pid));
  EXPECT_FALSE(fs::exists(state));
  // A directory that no server of ours made is refused, and left as it is.
  EXPECT_EQ(runProcess({OSTREL_DIRECTORY_CLI, "stop", "--state", work.string()}), 1);
  EXPECT_TRUE(fs::exists(work / "data.ldif"));
}

}  // namespace
}  // namespace ostrel::testbed
