// Loading a module file as a broker does, and driving its class through the table alone.
#include <algorithm>
#include <string>
#include <vector>

#include "host/module.hpp"
#include "host/node.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

using ModuleLoaderTest = HostTest;

// The path and the reason are each looked for as substrings of what(), so the rest of the wording
// may change freely. ADD_FAILURE doesn't end the test, so the caller's later cases still run. An
// exception of another type isn't caught here and goes on to the calling test.
void expectLoadError(const std::filesystem::path &file, const std::string &reason) {
  try {
    Module::load(file);
    ADD_FAILURE() << "loaded " << file;
  } catch (const LoadError &error) {
    std::string message = error.what();
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
  }
}

TEST_F(ModuleLoaderTest, FilesThatAreNotModulesAreRefusedByName) {
  expectLoadError(TEST_MODULE_DIR "/no_such_module.so", "no such file");
  // A directory must be refused with the same reason as a missing path.
  expectLoadError(TEST_MODULE_DIR, "no such file");
  expectLoadError(NOT_A_MODULE, "not a shared object");
  // The reason here is the name of the export itself, so the message has to say which symbol was
  // not found.
  expectLoadError(MODULE_WITHOUT_EXPORT, "qvnGetMessageflowNodeFactory");
}

TEST_F(ModuleLoaderTest, LoadingKeepsTheFactoryAndItsClass) {
  Module module = Module::load(TEST_MODULE);
  ASSERT_NE(module.factory(), nullptr);
  EXPECT_EQ(module.file(), TEST_MODULE);
  EXPECT_EQ(factoryNames(), std::vector<std::u16string>{u"TestFactory"});
  std::optional<NodeClassRecord> nodeClass = module.nodeClass(u"TestNode");
  ASSERT_TRUE(nodeClass);
  EXPECT_EQ(nodeClass->factory, module.factory());
  EXPECT_EQ(nodeClass->factoryName, u"TestFactory");
  // Class names are matched with their case: only the first and fifth letters differ from the
  // defined name.
  EXPECT_FALSE(module.nodeClass(u"testnode"));
}

TEST_F(ModuleLoaderTest, AnExceptionFromTheExportPassesThrough) {
  // The injected exception makes cniCreateNodeFactory give null and RC_EXCEPTION, and the export
  // then raises it again with cciRethrowLastException. It has to cross Module::load as a
  // HostException, not turned into a LoadError.
  injectException(Operation::CreateNodeFactory, 1, "no factory today");
  try {
    Module::load(TEST_MODULE);
    FAIL() << "the export's exception was lost";
  } catch (const HostException &raised) {
    EXPECT_STREQ(raised.what(), "no factory today");
  }
  // A plain failure code leaves no exception to raise, so the export just returns null. Loading
  // still succeeds, and the module has neither factory nor classes.
  injectFault(Operation::CreateNodeFactory, 1, CCI_FAILURE);
  Module without = Module::load(TEST_MODULE);
  EXPECT_EQ(without.factory(), nullptr);
  EXPECT_FALSE(without.nodeClass(u"TestNode"));
}

TEST_F(ModuleLoaderTest, ANodeIsDrivenThroughItsTable) {
  Module module = Module::load(TEST_MODULE);
  Node node(*module.nodeClass(u"TestNode"), u"node1");
  EXPECT_EQ(node.attributeNames(), (std::vector<std::u16string>{u"Colour", u"Unterminated"}));
  EXPECT_TRUE(node.setAttribute(u"Colour", u"blue"));
  // The module's functions return nonzero for a name they don't know; the host side shows that as
  // false here and as nullopt from getAttribute.
  EXPECT_FALSE(node.setAttribute(u"Size", u"9"));
  EXPECT_EQ(node.getAttribute(u"Colour"), u"blue");
  EXPECT_EQ(node.getAttribute(u"Size"), std::nullopt);
  // A module that fills the whole buffer is read up to the buffer's end, not past it.
  EXPECT_EQ(node.getAttribute(u"Unterminated"), std::u16string(4096, u'u'));

  std::vector<Delivery> deliveries;
  EXPECT_NE(node.terminal(u"out"), nullptr);
  // The module does create "in", but as an input terminal, and this lookup finds outputs only.
  EXPECT_EQ(node.terminal(u"in"), nullptr);
  // Nothing is attached yet, so the module skips the propagation. The single delivery expected
  // below therefore comes from the second evaluate alone.
  node.evaluate(sampleTree());
  node.attach(u"out", [&](const Delivery &delivery) { deliveries.push_back(delivery); });
  int first = 0;
  node.evaluate(sampleTree(), reinterpret_cast<CciHostValue *>(&first));
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, sampleTree());
  EXPECT_EQ(deliveries[0].first, reinterpret_cast<CciHostValue *>(&first));
  node.detach(u"out");
  EXPECT_THROW(node.attach(u"missing", [](const Delivery &) {}), std::invalid_argument);
}

TEST_F(ModuleLoaderTest, AnExceptionFromEvaluatePassesThrough) {
  Module module = Module::load(TEST_MODULE);
  Node node(*module.nodeClass(u"TestNode"), u"node1");
  // The throw reaches cniPropagate, which reports RC_EXCEPTION; the module's evaluate function
  // then raises the pending exception again, and it leaves through Node::evaluate.
  node.attach(u"out", [](const Delivery &) { throw HostException("receiver broke"); });
  EXPECT_THROW(node.evaluate(sampleTree()), HostException);
}

TEST_F(ModuleLoaderTest, AClassThatGivesNoContextIsReported) {
  Module module = Module::load(TEST_MODULE);
  // The third argument is the class name the module's create function receives. That function
  // returns null for anything but "TestNode", and the constructor must turn the null into an
  // exception.
  EXPECT_THROW(Node(*module.nodeClass(u"TestNode"), u"n", u"OtherNode"), std::runtime_error);
}

}  // namespace
}  // namespace ostrel::host::testing
