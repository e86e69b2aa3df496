// The node's settings over replicas, and the monitor's count of completed searches.
#include "tests/reliability/monitored_replicas.hpp"

#include "host/host.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/monitor_count.hpp"

namespace ostrel::reliability {

host::NodeSettings replicaSettings(const std::string &serverList,
                                   const std::string &readerPassword) {
  host::NodeSettings settings = readerSettings(readerPassword);
  settings[u"Server"] = host::widen(serverList);
  // The filter is read from this path in each message, so one configured node can look up a
  // different user every time.
  settings[u"FilterElement"] = u"Root.Query.Filter";
  return settings;
}

testbed::DirectoryOptions monitoredDirectory(const std::string &readerPassword) {
  testbed::DirectoryOptions options = exampleDirectory(readerPassword);
  // Goes last: in slapd.conf a database line ends the global section, and a global directive after
  // it would count as the monitor's.
  options.globalLines.push_back("database monitor");
  return options;
}

long completedSearches(const testbed::DirectoryServer &server) {
  // The count is cumulative, so take differences: readings of 7, then 10, mean two searches
  // besides the first reading's own.
  return testing::completedOperations(server.url(), "Search");
}

}  // namespace ostrel::reliability
