// Which Failure element of a message on "failure" is the node's: the runner learns the node's
// reason from it and, where it turned FailureDetail on itself, writes the message without it.
// An identical element that the input carried is the input's, whatever the failure.
#include "tools/node_failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/message_view.hpp"
#include "tools/message_xml.hpp"

namespace ostrel::run {
namespace {

const std::vector<std::u16string> RESULTS_PATH = {u"Results"};

// The node's Failure element for a bind with a wrong password.
const std::string WRONG_PASSWORD =
    "<Failure><Stage>bind</Stage><Code>49</Code><Name>invalidCredentials</Name>"
    "<Text>the server's words</Text><Server>ldap://127.0.0.1:389</Server></Failure>";
// Another failure's, as a flow's earlier lookup may have left it in the message.
const std::string EARLIER =
    "<Failure><Stage>connect</Stage><Code>-1</Code><Name>Can't contact LDAP server</Name>"
    "<Text></Text><Server>ldap://127.0.0.1:1</Server></Failure>";

std::string message(const std::string &results) {
  return "<Root><Query><Filter>(uid=jdoe)</Filter></Query><Results>" + results +
         "</Results></Root>";
}

// What the runner writes of `message`, without the element it hides.
std::string written(const host::MessageView &message) {
  StringSink out;
  writeXmlMessage(out, message);
  return out.take();
}

TEST(NodeFailure, OnlyAFailureElementThatTheNodeAppendedToItsInputIsTheNodes) {
  struct Case {
    const char *what;
    std::string input, output;
    std::optional<std::string> reason;  // nothing: the node's is not there
    std::string writtenResults;         // the output's results as the runner writes it hidden
  };
  const Case cases[] = {
      {"the node's, in a message that had none", message(""), message(WRONG_PASSWORD),
       "bind: invalidCredentials (49) at ldap://127.0.0.1:389", ""},
      // A host failure: the node sent a copy of its input on "failure" and told nothing.
      {"the input's, and nothing added", message(WRONG_PASSWORD), message(WRONG_PASSWORD),
       std::nullopt, WRONG_PASSWORD},
      {"the input's, then the node's", message(WRONG_PASSWORD),
       message(WRONG_PASSWORD + WRONG_PASSWORD),
       "bind: invalidCredentials (49) at ldap://127.0.0.1:389", WRONG_PASSWORD},
      {"an earlier one of the input's, then the node's", message(EARLIER),
       message(EARLIER + WRONG_PASSWORD), "bind: invalidCredentials (49) at ldap://127.0.0.1:389",
       EARLIER},
      {"the input's, then entries that the node added", message(WRONG_PASSWORD),
       message(WRONG_PASSWORD + "<Entry><uid><Value>jdoe</Value></uid></Entry>"), std::nullopt,
       WRONG_PASSWORD + "<Entry><uid><Value>jdoe</Value></uid></Entry>"},
      {"one of another shape", message(""),
       message("<Failure><Stage>bind</Stage><Code>49</Code></Failure>"), std::nullopt,
       "<Failure><Stage>bind</Stage><Code>49</Code></Failure>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const host::OwnedMessage input(host::createMessage(readXmlMessage(c.input)));
    const host::OwnedMessage output(host::createMessage(readXmlMessage(c.output)));
    const std::size_t inputChildren =
        resultsChildCount(host::MessageView(input.get()), RESULTS_PATH);
    const host::MessageView view(output.get());
    const std::optional<NodeFailure> failure = findNodeFailure(view, RESULTS_PATH, inputChildren);
    ASSERT_EQ(failure.has_value(), c.reason.has_value());
    const std::string expected = writeXmlMessage(readXmlMessage(message(c.writtenResults)));
    if (!failure) {
      EXPECT_EQ(written(view), expected);
      continue;
    }
    EXPECT_EQ(failure->reason, *c.reason);
    EXPECT_EQ(written(host::MessageView(view, failure->element)), expected);
  }
}

// The node creates the results element where the input has none; a path that is not there
// has no children.
TEST(NodeFailure, ResultsElementsAreCountedWhereTheNodeWalksThePath) {
  const host::OwnedMessage input(
      host::createMessage(readXmlMessage("<Root><Reply><Found><Entry/><Failure/></Found></Reply>"
                                         "<Reply><Found><Entry/></Found></Reply></Root>")));
  const host::MessageView view(input.get());
  EXPECT_EQ(resultsChildCount(view, {u"Reply", u"Found"}), 2u) << "the first of each name";
  EXPECT_EQ(resultsChildCount(view, {u"Reply"}), 1u);
  EXPECT_EQ(resultsChildCount(view, {u"Results"}), 0u);
  EXPECT_EQ(resultsChildCount(view, {}), 2u) << "the root itself";
}

}  // namespace
}  // namespace ostrel::run
