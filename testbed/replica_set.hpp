// Several private slapd servers that hold the same data, as the replicas behind one Server list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "testbed/directory_server.hpp"

namespace ostrel::testbed {

// Each replica is a DirectoryServer of its own, made from the same options: plain copies of
// one LDIF, each on its own free port, each killed (kill -9), paused (SIGSTOP), resumed or
// restarted on that port on its own. Nothing replicates between them, so a test that writes
// to one sees it on that one only.
class ReplicaSet {
 public:
  // Throws DirectoryError when a replica cannot be started; those already started stop.
  explicit ReplicaSet(const DirectoryOptions &options, std::size_t count = 3);

  std::size_t size() const { return servers_.size(); }
  DirectoryServer &operator[](std::size_t index) { return *servers_.at(index); }
  const DirectoryServer &operator[](std::size_t index) const { return *servers_.at(index); }

  // Their ldap:// URLs in order, separated by blanks: a Server value for the node.
  std::string serverList() const;
  // The replica that listens on `port`; size() when none does.
  std::size_t indexOfPort(int port) const;

 private:
  std::vector<std::unique_ptr<DirectoryServer>> servers_;
};

}  // namespace ostrel::testbed
