// Replicas of the example directory behind one Server list: the node's settings for them, and
// replicas that count the searches they serve (slapd's monitor), so that a test counts from
// the servers' side where the node's searches went.
#pragma once

#include <string>

#include "host/node_settings.hpp"
#include "testbed/directory_server.hpp"

namespace ostrel::reliability {

// readerSettings(readerPassword) with `serverList` as the Server and the filter of uid=userN
// lookups (userLookup).
host::NodeSettings replicaSettings(const std::string &serverList,
                                   const std::string &readerPassword);

// exampleDirectory(readerPassword) with the monitor database.
testbed::DirectoryOptions monitoredDirectory(const std::string &readerPassword);

// The searches that `server` completed so far, as its monitor tells it (this one's own not yet
// among them: the next call counts it); -1 when the monitor cannot be read.
long completedSearches(const testbed::DirectoryServer &server);

}  // namespace ostrel::reliability
