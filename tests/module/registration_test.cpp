// How the module file introduces itself to a broker: its one export, its factory and class.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plugin/ostrel_node.h"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

using host::Operation;

// Runs the nm tool on a file and gives its output one line per symbol, without the line end. The
// quotes keep the shell from splitting a path at a blank. A line of 512 characters or more would
// come back in pieces and count as several symbols.
std::vector<std::string> definedDynamicSymbols(const std::string &file) {
  std::string command = std::string(OSTREL_NM) + " -D --defined-only '" + file + "'";
  // Closes the stream on every way out. If popen fails the pointer is null, pclose is not called
  // and the list stays empty, which the caller's size check reports.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  char line[512];
  while (pipe && fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

// Reduces the journal to its operations, in order, so that a test can compare the whole sequence
// and notice a call too many as well as one missing.
std::vector<Operation> journalOperations() {
  std::vector<Operation> operations;
  for (const auto &entry : host::journal()) operations.push_back(entry.operation);
  return operations;
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that the process-wide load, which happens in whichever test runs first, is
    // over before the journal is cleared and the classes are counted.
    loadedModule();
    host::clearFaults();
    host::clearLog();
    host::clearJournal();
    host::setJournaling(true);
    classesBefore = host::nodeClasses().size();
  }
  // A fault that a test set but did not reach would otherwise strike the next test.
  void TearDown() override {
    host::setJournaling(false);
    host::clearFaults();
  }
  std::size_t classesBefore = 0;
};

// The size is asserted, not just expected, because the next line reads the first symbol. In nm's
// output "T" marks a global symbol in the code section; the address before it is why the name is
// looked for inside the line.
TEST_F(RegistrationTest, TheModuleExportsExactlyOneFunction) {
  auto symbols = definedDynamicSymbols(OSTREL_MODULE_FILE);
  ASSERT_EQ(symbols.size(), 1u) << ::testing::PrintToString(symbols);
  EXPECT_NE(symbols[0].find(" T qvnGetMessageflowNodeFactory"), std::string::npos) << symbols[0];
}

// The process has loaded the module already in SetUp, so this load has to register anew for the
// journal to hold the two operations.
TEST_F(RegistrationTest, DefinesOstrelNodeOnOstrelNodeFactory) {
  host::Module module = host::Module::load(OSTREL_MODULE_FILE);
  ASSERT_NE(module.factory(), nullptr);
  EXPECT_EQ(journalOperations(),
            (std::vector<Operation>{Operation::CreateNodeFactory, Operation::DefineNodeClass}));
  EXPECT_EQ(host::journal()[0].text, u"OstrelNodeFactory");
  EXPECT_EQ(host::journal()[1].text, u"OstrelNode");

  auto nodeClass = module.nodeClass(u"OstrelNode");
  ASSERT_TRUE(nodeClass.has_value());
  EXPECT_EQ(nodeClass->factoryName, u"OstrelNodeFactory");
  const NodeClassFunctionTable &table = *nodeClass->table;
  EXPECT_NE(table.createNodeContext, nullptr);
  EXPECT_EQ(table.deleteNodeContext, nullptr) << "slot 2 stays empty";
  EXPECT_NE(table.getAttributeName, nullptr);
  EXPECT_NE(table.setAttribute, nullptr);
  EXPECT_NE(table.getAttribute, nullptr);
  EXPECT_NE(table.evaluate, nullptr);
  EXPECT_TRUE(host::logEntries().empty());
}

// Attribute names are matched by case: "Server" is taken and read back, while "server" is refused
// and reads as no value.
TEST_F(RegistrationTest, TheTableDrivesANode) {
  host::Node node{ostrelNodeClass(), u"registered"};
  EXPECT_EQ(node.attributeNames(), std::vector<std::u16string>(std::begin(NODE_ATTRIBUTE_NAMES),
                                                               std::end(NODE_ATTRIBUTE_NAMES)));
  EXPECT_TRUE(node.setAttribute(u"Server", u"ldap.example.com"));
  EXPECT_EQ(node.getAttribute(u"Server"), u"ldap.example.com");
  EXPECT_FALSE(node.setAttribute(u"server", u"x"));
  EXPECT_EQ(node.getAttribute(u"server"), std::nullopt);

  auto terminals = host::terminals(node.nodeObject());
  ASSERT_EQ(terminals.size(), 3u);
  EXPECT_EQ(terminals[0].name, u"in");
  EXPECT_FALSE(terminals[0].output);
  EXPECT_EQ(terminals[1].name, u"out");
  EXPECT_EQ(terminals[2].name, u"failure");
}

// The sequence shows the road of an exception: creation fails, the module fetches the exception's
// data, then rethrows it to the host. DefineNodeClass must be absent, and nothing may stay pending
// for the next call.
TEST_F(RegistrationTest, AFactoryExceptionReachesTheHostAndNoClassIsDefined) {
  host::injectException(Operation::CreateNodeFactory, 1, "no factories today");
  try {
    host::Module::load(OSTREL_MODULE_FILE);
    ADD_FAILURE() << "the exception did not reach the host";
  } catch (const host::HostException &exception) {
    EXPECT_STREQ(exception.what(), "no factories today");
  }
  EXPECT_EQ(journalOperations(),
            (std::vector<Operation>{Operation::CreateNodeFactory, Operation::GetLastExceptionData,
                                    Operation::RethrowLastException}));
  EXPECT_EQ(host::nodeClasses().size(), classesBefore);
  EXPECT_FALSE(host::hasPendingException());
}

// A plain failure code, unlike an exception, leaves nothing to fetch or rethrow, so the journal
// ends after the one creation.
TEST_F(RegistrationTest, AnotherFactoryFailureGivesNullAndNothingElse) {
  host::injectFault(Operation::CreateNodeFactory, 1, CCI_FAILURE);
  host::Module module = host::Module::load(OSTREL_MODULE_FILE);
  EXPECT_EQ(module.factory(), nullptr);
  EXPECT_EQ(journalOperations(), std::vector<Operation>{Operation::CreateNodeFactory});
  EXPECT_EQ(host::nodeClasses().size(), classesBefore);
  EXPECT_TRUE(host::logEntries().empty());
}

// The factory is returned although its class was refused, and the journal shows neither a second
// attempt nor a fetch of exception data.
TEST_F(RegistrationTest, AFailedClassDefinitionStillGivesTheFactory) {
  host::injectFault(Operation::DefineNodeClass, 1, CCI_FAILURE);
  host::Module module = host::Module::load(OSTREL_MODULE_FILE);
  EXPECT_NE(module.factory(), nullptr);
  EXPECT_EQ(journalOperations(),
            (std::vector<Operation>{Operation::CreateNodeFactory, Operation::DefineNodeClass}));
}

}  // namespace
}  // namespace ostrel::testing
