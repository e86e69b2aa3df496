// Writes to a closed peer fail instead of killing the process: the node's socket layer on a
// bare socket, and on every connection the node opens (ldap://, ldaps://, StartTLS, ldapi://,
// connected by the node within its bound or by libldap), under TLS where there is TLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lookup/directory_search.h"
#include "rules/socket_layers.h"
#include "tests/support/directory_environment.hpp"

namespace ostrel {
namespace {

const std::string SUFFIX = "dc=example,dc=com";

// libldap reads its settings at its first call in the process: the one certificate it trusts
// is named before any test runs, and put in place once the server has made it.
const std::filesystem::path TRUSTED_CERTIFICATES = [] {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("ostrel-no-signal-" + std::to_string(getpid()) + ".pem");
  setenv("LDAPTLS_CACERT", file.c_str(), 1);
  return file;
}();

testbed::DirectoryOptions directoryOptions() {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX);
  options.tls = true;
  options.ldapi = true;
  return options;
}

support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(directoryOptions());

// One end of a connection whose other end is closed: writing to it raises SIGPIPE.
struct DeadPeer {
  int ends[2] = {-1, -1};
  DeadPeer() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
  }
  ~DeadPeer() {
    if (ends[0] >= 0) close(ends[0]);
  }
  ssize_t write() const { return ::write(ends[0], "x", 1); }
  int release() {
    int end = ends[0];
    ends[0] = -1;
    return end;
  }
};

// A socket buffer over the dead peer's end as libldap builds one (the descriptor's own layer
// at the bottom), with the node's layers on it.
struct LayeredDeadPeer {
  Sockbuf *buffer = ber_sockbuf_alloc();
  explicit LayeredDeadPeer(DeadPeer &peer) {
    int end = peer.release();
    EXPECT_EQ(ber_sockbuf_ctrl(buffer, LBER_SB_OPT_SET_FD, &end), 1);
    EXPECT_EQ(ber_sockbuf_add_io(buffer, &ber_sockbuf_io_fd, LBER_SBIOD_LEVEL_PROVIDER, nullptr),
              0);
    EXPECT_TRUE(addSocketLayers(buffer));
  }
  ~LayeredDeadPeer() { ber_sockbuf_free(buffer); }  // closes the descriptor
  // One small request written out, as libldap writes each: its result.
  int write() {
    BerElement *request = ber_alloc_t(LBER_USE_DER);
    EXPECT_NE(request, nullptr);
    EXPECT_NE(ber_printf(request, "{i}", 1), -1);
    return ber_flush2(buffer, request, LBER_FLUSH_FREE_ALWAYS);
  }
};

bool pipeIn(const sigset_t &set) { return sigismember(&set, SIGPIPE) == 1; }

sigset_t currentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

sigset_t pendingSignals() {
  sigset_t pending;
  sigpending(&pending);
  return pending;
}

// A SIGPIPE here would end the test program: the proof that none comes.
void expectSigpipeFatal() {
  struct sigaction current;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL);
  ASSERT_FALSE(pipeIn(currentMask()));
}

TEST(NoSignalWrites, WithoutTheLayerAWriteToAClosedPeerKillsTheProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    DeadPeer peer;
    peer.write();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(NoSignalWrites, TheWriteFailsAndNothingIsLeftPending) {
  expectSigpipeFatal();
  DeadPeer peer;
  LayeredDeadPeer layered(peer);
  errno = 0;
  EXPECT_EQ(layered.write(), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(pipeIn(pendingSignals()));
  EXPECT_FALSE(pipeIn(currentMask()));
}

TEST(NoSignalWrites, ASigpipePendingBeforeIsTheCallersAndStays) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &before), 0);
  pthread_kill(pthread_self(), SIGPIPE);
  {
    DeadPeer peer;
    LayeredDeadPeer layered(peer);
    EXPECT_EQ(layered.write(), -1);
  }
  EXPECT_TRUE(pipeIn(pendingSignals()));
  EXPECT_TRUE(pipeIn(currentMask())) << "the caller's own mask is as it was";
  const timespec noWait = {0, 0};
  EXPECT_EQ(sigtimedwait(&pipe, nullptr, &noWait), SIGPIPE);
  EXPECT_EQ(sigtimedwait(&pipe, nullptr, &noWait), -1) << "and no second one came";
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

class NoSignalConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::copy_file(directory->server().certificateFile(), TRUSTED_CERTIFICATES,
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() { std::filesystem::remove(TRUSTED_CERTIFICATES); }
};

// Each way to the directory, connected by the node within a time-out and by libldap without
// one: the bound connection writes through the layer, and once its own socket can no longer
// send (as after a reset), the next request fails and the process lives on.
TEST_F(NoSignalConnectionTest, EveryConnectionWritesWithoutSignal) {
  expectSigpipeFatal();
  const auto &s = directory->server();
  const std::string port = std::to_string(s.port());
  struct Case {
    const char *what;
    std::string server, port;
    bool startTls;
  };
  const Case cases[] = {
      {"ldap://", "ldap://127.0.0.1", port, false},
      {"ldaps://", s.tlsUrl(), "", false},
      {"StartTLS", "127.0.0.1", port, true},
      {"ldapi://", s.ldapiUrl(), "", false},
  };
  const SearchRequest request{SUFFIX.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0};
  for (const Case &c : cases) {
    for (int timeout : {0, 5}) {
      SCOPED_TRACE(std::string(c.what) + (timeout > 0 ? ", the node's connect" : ", libldap's"));
      ConnectionSettings settings;
      settings.startTls = c.startTls;
      settings.timeoutSeconds = timeout;
      DirectoryState state = searchDirectory(c.server.c_str(), c.port.c_str(), s.rootDn().c_str(),
                                             s.rootPassword().c_str(), request, settings);
      ASSERT_FALSE(state.failed);
      LDAP *connection = state.connection.get();
      if (c.startTls || c.server.rfind("ldaps", 0) == 0) {
        EXPECT_TRUE(ldap_tls_inplace(connection));
      }
      Sockbuf *buffer = nullptr;
      ASSERT_EQ(ldap_get_option(connection, LDAP_OPT_SOCKBUF, &buffer), LDAP_OPT_SUCCESS);
      EXPECT_TRUE(hasSocketLayers(buffer));
      EXPECT_EQ(ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, &ber_sockbuf_io_readahead), 1);

      ber_socket_t descriptor = -1;
      ASSERT_EQ(ber_sockbuf_ctrl(buffer, LBER_SB_OPT_GET_FD, &descriptor), 1);
      ASSERT_EQ(shutdown(descriptor, SHUT_WR), 0);
      LDAPMessage *result = nullptr;
      int code = ldap_search_ext_s(connection, SUFFIX.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                   nullptr, 0, nullptr, nullptr, nullptr, 0, &result);
      ldap_msgfree(result);
      EXPECT_EQ(code, LDAP_SERVER_DOWN);
      EXPECT_FALSE(pipeIn(pendingSignals()));
    }  // the unbind writes to the same socket
  }
}

}  // namespace
}  // namespace ostrel
