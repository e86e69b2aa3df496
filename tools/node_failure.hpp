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

// The last "Failure" child of the results element that `resultsPath` names (its components
// after the root's, each the first child of that name, as the node walks the path); nothing
// when the message holds none.
std::optional<NodeFailure> findNodeFailure(const host::MessageView &message,
                                           const std::vector<std::u16string> &resultsPath);

}  // namespace ostrel::run
