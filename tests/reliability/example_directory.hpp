// The directory that the reliability tests search: a few people, one reader with a password.
#pragma once

#include <string>

#include "host/host.hpp"
#include "host/node_settings.hpp"
#include "testbed/directory_server.hpp"

namespace ostrel::reliability {

inline constexpr int LOAD_USERS = 100;  // uid=user0 ... uid=user99
inline constexpr char READER_DN[] = "uid=reader,ou=people,dc=example,dc=com";
inline constexpr char PEOPLE[] = "ou=people,dc=example,dc=com";

// The nine attributes as these tests start from them: a local server, a filter that takes
// every entry, the results under Root.Results, everything else empty. Each test sets the
// port and what else it needs; configuring the node with them sets all nine again.
host::NodeSettings baseSettings();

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

}  // namespace ostrel::reliability
