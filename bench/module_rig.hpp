// The loaded node on the stand-in host, configured for the benchmark directory.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bare_cycle.h"
#include "bench/directory_data.hpp"
#include "host/module.hpp"
#include "host/node.hpp"

namespace ostrel::bench {

// Where the directory is and whom to bind as. The password stays in here: nothing prints it.
struct DirectoryAddress {
  std::string server = "127.0.0.1";
  int port = 0;
  std::string bindDn;
  std::string password;
};

// One "OstrelNode" that takes the search base and the filter from its input message and puts
// the entries under Request.Results; "out" and "failure" are both attached, in place.
class ModuleRig {
 public:
  ModuleRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory);
  // The receivers hold the rig's address.
  ModuleRig(const ModuleRig &) = delete;
  ModuleRig &operator=(const ModuleRig &) = delete;

  // One input message per lookup, made once, as a broker hands a node messages it holds.
  static std::vector<host::OwnedMessage> inputs(const std::vector<Lookup> &lookups);

  // One evaluation on the calling thread (any number may run at once); throws unless the
  // message left on "out".
  void evaluate(CciMessage *input);
  // The same, and what the message on "out" carried under Request.Results.
  BareTally inspect(CciMessage *input);
  // The whole message that the last inspect sent on "out".
  const host::Tree &inspected() const { return inspectedMessage_; }

  // Whether the loaded node enumerates the attribute: options that later versions of the
  // module add are measured only where it has them.
  bool offers(std::u16string_view attribute) const;
  // Throws when the node refuses the value.
  void set(std::u16string_view attribute, std::u16string_view value);

 private:
  host::Node node_;
  std::atomic<bool> inspecting_ = false;
  BareTally inspected_{};
  host::Tree inspectedMessage_;
};

// The process's one rig, made by the first call. It is never destroyed: a broker keeps its
// nodes for as long as it runs, and the module never releases a node's context, so a rig
// that went away would leave the context unreachable (a leak of the benchmark's own).
ModuleRig &processRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory);

// The attribute that makes the node keep bound connections between messages.
inline constexpr std::u16string_view KEEP_CONNECTIONS = u"KeepConnections";
// A second node, made once as the first is, that keeps up to `keep` bound connections (the
// first call decides); null when the loaded module does not enumerate KeepConnections.
ModuleRig *keptConnectionsRig(const std::filesystem::path &moduleFile,
                              const DirectoryAddress &directory, int keep);

}  // namespace ostrel::bench
