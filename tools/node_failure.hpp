// The Failure element (FailureDetail) that the node put into a message it sent on "failure":
// found where the node puts it, and read as the runner tells a reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/message_view.hpp"

namespace ostrel::run {

struct NodeFailure {
  host::MessageView::Element element;  // the Failure element itself
  // "bind: invalidCredentials (49) at ldap://host:389", as the summary groups failures.
  std::string reason;
};

// The children of the results element that `resultsPath` names (its components after the
// root's, each the first child of that name, as the node walks the path) in `message`; 0 when
// it has no such element.
std::size_t resultsChildCount(const host::MessageView &message,
                              const std::vector<std::u16string> &resultsPath);

// The Failure element that the node added to the output `message` of an input whose results
// element had `inputChildren` children (resultsChildCount): the results element's last child,
// of the node's shape, and not one of those. The node appends it last to the copy of its
// input, so an identical element that the input carried, on a failure the node did not
// describe, is never taken for it. Nothing when the node added none.
std::optional<NodeFailure> findNodeFailure(const host::MessageView &message,
                                           const std::vector<std::u16string> &resultsPath,
                                           std::size_t inputChildren);

}  // namespace ostrel::run
