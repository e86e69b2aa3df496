// The directory that the reliability tests search: a few people, one reader with a password.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/node_settings.hpp"
#include "testbed/directory_server.hpp"
#include "testbed/fake_directory.hpp"

namespace ostrel::reliability {

inline constexpr int LOAD_USERS = 100;  // uid=user0 ... uid=user99
inline constexpr char READER_DN[] = "uid=reader,ou=people,dc=example,dc=com";
inline constexpr char PEOPLE[] = "ou=people,dc=example,dc=com";

// The nine attributes as these tests start from them: a local server, a filter that takes
// every entry, the results under Root.Results, everything else empty. Each test sets the
// port and what else it needs; configuring the node with them sets all nine again.
host::NodeSettings baseSettings();

// baseSettings() with a bind as the reader, who binds with `readerPassword`, and the people as
// the search base: each test adds where its server is (Port, or a Server list) and the rest.
host::NodeSettings readerSettings(const std::string &readerPassword);

// The directory's options; the reader binds with `readerPassword`.
testbed::DirectoryOptions exampleDirectory(const std::string &readerPassword);

// What the node adds for the one entry uid=jdoe: its "Entry" element, attributes in the order
// slapd keeps them.
host::Tree jdoeEntry();
// The "Entry" element for uid=userN.
host::Tree userEntry(int n);

// A message whose Root.Query.Filter asks for uid=userN, and what the node sends on for it
// with SearchResultsRoot Root.Results.
host::Tree userLookup(int n);
host::Tree userLookupResult(int n);

// First servers of a list that cannot serve, one of each kind, on 127.0.0.1: a port that
// refuses (nothing listens), a slapd that was stopped, a server that accepts and never
// answers (nor completes a TLS handshake), and one whose backlog is full (a connect never
// completes, as behind a black hole).
class DeadServers {
 public:
  struct Dead {
    const char *kind;
    int port;
  };
  DeadServers();
  ~DeadServers();
  DeadServers(const DeadServers &) = delete;
  DeadServers &operator=(const DeadServers &) = delete;
  const std::vector<Dead> &all() const { return all_; }
  // True when a hung client had to be let go: the bound under test did not hold.
  bool watchdogFired() const;

 private:
  int refusing_ = -1;
  std::unique_ptr<testbed::DirectoryServer> stopped_;
  std::unique_ptr<testbed::FakeDirectory> silent_, blackHoled_;
  std::vector<Dead> all_;
};

}  // namespace ostrel::reliability
