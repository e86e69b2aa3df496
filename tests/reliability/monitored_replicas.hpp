// Replicas that count the searches they serve: the example directory with slapd's monitor, so
// that a test counts from the servers' side where the node's searches went.
#pragma once

#include <string>

#include "testbed/directory_server.hpp"

namespace ostrel::reliability {

// exampleDirectory(readerPassword) with the monitor database.
testbed::DirectoryOptions monitoredDirectory(const std::string &readerPassword);

// The searches that `server` completed so far, as its monitor tells it (this one's own not yet
// among them: the next call counts it); -1 when the monitor cannot be read.
long completedSearches(const testbed::DirectoryServer &server);

}  // namespace ostrel::reliability
