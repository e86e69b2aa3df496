// A set of slapd replicas with the same data, started side by side.
#include "testbed/replica_set.hpp"

namespace ostrel::testbed {

// Makes `count` servers from the same options, one after another, and gives their URLs in that
// order or the place of the one on a port.
ReplicaSet::ReplicaSet(const DirectoryOptions &options, std::size_t count) {
  // Checked before any server starts, since all of them would otherwise be given the same
  // directory.
  if (!options.stateDirectory.empty())
    throw DirectoryError("the replicas of a set each make a state directory of their own");
  servers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    servers_.push_back(std::make_unique<DirectoryServer>(options));
}

std::string ReplicaSet::serverList() const {
  std::string list;
  for (const auto &server : servers_) list += (list.empty() ? "" : " ") + server->url();
  return list;
}

std::size_t ReplicaSet::indexOfPort(int port) const {
  for (std::size_t i = 0; i < servers_.size(); ++i)
    if (servers_[i]->port() == port) return i;
  return servers_.size();
}

}  // namespace ostrel::testbed
