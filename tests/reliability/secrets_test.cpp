// A unique password through every outcome of the node, in process and through ostrel-run:
// it appears in no log entry, error, journal, message or output, and the module wipes its
// own narrow copy before the heap gets the block back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "testbed/child_process.hpp"
#include "testbed/failing_allocator.hpp"
#include "testbed/fake_directory.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

namespace fs = std::filesystem;
namespace allocator = testbed::allocator;

// Twelve random bytes become 24 hex digits behind the fixed prefix, so a byte 0xA7 adds "a7". The
// text is plain ASCII throughout, which lets it survive narrow() unchanged. A failed or short read
// aborts, because a partly filled buffer would no longer make the password unique.
std::string uniquePassword() {
  unsigned char bytes[12];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) std::abort();
  std::string text = "Ostrel-Secret-";
  for (unsigned char byte : bytes)
    text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
  return text;
}

// Units from 0x80 up turn into '?', one character for each unit. That loses nothing the search
// needs, since the password is ASCII.
std::string narrow(const std::u16string &wide) {
  std::string text;
  for (char16_t unit : wide) text += unit < 0x80 ? static_cast<char>(unit) : '?';
  return text;
}

// A file that cannot be opened reads as an empty text, in which no password is found. Callers
// therefore need a second check that something was written.
std::string fileText(const fs::path &file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Sends this process's standard output and error into a file while it exists.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path &file) {
    // Text still buffered from before must reach the old output first, or it would end up in the
    // file.
    std::fflush(nullptr);
    int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The redirection works on descriptors 1 and 2, not on the C or C++ streams, so it also
    // catches what the loaded module and its libraries write. The duplicates keep the old targets
    // open for the destructor.
    saved_[0] = dup(1);
    saved_[1] = dup(2);
    dup2(target, 1);
    dup2(target, 2);
    close(target);
  }
  ~CapturedOutput() {
    // Flushed while 1 and 2 still point to the file: text left in a buffer would otherwise come
    // out on the real output and escape the search.
    std::fflush(nullptr);
    dup2(saved_[0], 1);
    dup2(saved_[1], 2);
    close(saved_[0]);
    close(saved_[1]);
  }
  // A copy would restore and close the same saved descriptors a second time.
  CapturedOutput(const CapturedOutput &) = delete;
  CapturedOutput &operator=(const CapturedOutput &) = delete;

 private:
  int saved_[2];
};

const host::Tree INPUT{u"Root",
                       ELEMENT_TYPE_NAME,
                       std::nullopt,
                       {{u"Body", host::ELEMENT_TYPE_NAME_VALUE, u"payload", {}}}};

// The reader's password: unique to this run, so that finding it anywhere means it leaked.
const std::string PASSWORD = uniquePassword();
// Has to stay below PASSWORD: globals of one source file are initialized in the order of their
// definition, and exampleDirectory() needs the finished text.
support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(exampleDirectory(PASSWORD));

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the path one after the other, as TearDown() removes it after each.
    workspace_ = fs::temp_directory_path() / ("ostrel-secrets-" + std::to_string(getpid()));
    fs::create_directories(workspace_);
  }
  void TearDown() override { fs::remove_all(workspace_); }

  // Only the port differs between calls, so one node can be turned from the real directory to a
  // closed port or a scripted one while it keeps using the same password.
  host::NodeSettings settingsFor(int port) const {
    host::NodeSettings settings = readerSettings(PASSWORD);
    settings[u"Port"] = host::widen(std::to_string(port));
    settings[u"Filter"] = u"(uid=jdoe)";
    // Each failure message tells why it failed, and that must not tell the password either.
    settings[u"FailureDetail"] = u"1";
    return settings;
  }

  // Where the password turned up, or nothing.
  std::string whereIs(const std::string &text, const std::string &where) const {
    // Names the place and never quotes the text, so a failing test does not print the password
    // itself. Results are joined and compared with "", which lists every place in one failure.
    return text.find(PASSWORD) != std::string::npos ? where + "\n" : "";
  }

  fs::path workspace_;
};

// Every road a message can take: a good and a refused bind, an unreachable, a resetting and
// a refusing directory, and each host failure that the node logs or hands back.
TEST_F(Secrets, NoOutcomeOfTheNodeShowsThePassword) {
  FakeDirectory resetting(FakeScript(Behaviour::ResetAtBind));
  FakeScript refusingScript(Behaviour::Answer);
  refusingScript.bindResult = 49;  // invalidCredentials
  FakeDirectory refusing(refusingScript);
  // The port is read before the fake directory is destroyed at the end of the lambda, so the
  // number outlives its listener.
  const int closedPort = [] {
    FakeDirectory gone{FakeScript()};
    return gone.port();
  }();

  testing::CollectedNode rig(settingsFor(directory->server().port()), u"reliability");
  std::string found;
  std::vector<std::string> seen;  // texts that the host kept or raised
  std::size_t deliveries = 0;

  struct Road {
    const char *name;
    std::function<void()> prepare;
  };
  // The right password under another user's DN: the secret still goes into the bind request, and
  // the directory refuses it.
  host::NodeSettings wrongDn = settingsFor(directory->server().port());
  wrongDn[u"BindDN"] = u"uid=jdoe,ou=people,dc=example,dc=com";
  // Each prepare step changes one thing on top of the good state that the loop sets up first, so
  // the roads do not depend on their order.
  const Road roads[] = {
      {"a good bind", [&] {}},
      {"a refused bind", [&] { rig.configure(wrongDn); }},
      {"an unreachable directory", [&] { rig.configure(settingsFor(closedPort)); }},
      {"a reset during the bind", [&] { rig.configure(settingsFor(resetting.port())); }},
      {"a directory refusing the bind", [&] { rig.configure(settingsFor(refusing.port())); }},
      {"no output message",
       [&] { host::injectFault(host::Operation::CreateMessage, 1, CCI_FAILURE); }},
      {"a failed propagation",
       [&] { host::injectFault(host::Operation::Propagate, 1, CCI_FAILURE); }},
      {"a failed attachment query",
       [&] { host::injectFault(host::Operation::IsTerminalAttached, 1, CCI_FAILURE); }},
      {"an exception at the propagation",
       [&] { host::injectException(host::Operation::Propagate, 1, "propagation refused"); }},
      {"an exception creating the message",
       [&] { host::injectException(host::Operation::CreateMessage, 1, "no message"); }},
      {"no terminal attached", [&] { rig.node().detach(u"out"); }},
  };

  const fs::path output = workspace_ / "output.txt";
  allocator::setModule("/ostrel.so");
  allocator::watchForSecret(PASSWORD);
  // Fills the journal that is searched further down, next to the log entries.
  host::setJournaling(true);
  {
    // The inner block ends the capture before the file is read: the destructor's flush completes
    // the file, and the results below print to the real output again.
    CapturedOutput captured(output);
    for (const Road &road : roads) {
      // Undoes the road before: its settings are replaced, both terminals are attached again after
      // a detach, and a fault that was injected but never reached is cleared.
      rig.configure(settingsFor(directory->server().port()));
      rig.node().attach(
          u"out", [&](const host::Delivery &d) { seen.push_back(host::describe(d.message)); });
      rig.node().attach(
          u"failure", [&](const host::Delivery &d) { seen.push_back(host::describe(d.message)); });
      host::clearFaults();
      road.prepare();
      // Declared after road.prepare(), so the reconfiguring stays outside it, and ended with each
      // round.
      allocator::Armed armed({allocator::Scope::Module, allocator::Failure::Once, 0, nullptr});
      try {
        rig.node().evaluate(INPUT);
      } catch (const std::exception &error) {
        // An injected exception may leave evaluate(), and its text is one more place where the
        // password could show. Catching it also lets the remaining roads run.
        seen.push_back(error.what());
      }
    }
  }
  host::clearFaults();
  host::setJournaling(false);

  // Counted before the log and journal entries join the list, so it covers only delivered messages
  // and exception texts. The check for more than 5 from the 11 roads keeps an idle run from
  // passing merely because there was nothing to search.
  deliveries = seen.size();
  for (const host::LogEntry &entry : host::logEntries()) {
    seen.push_back(entry.text + entry.file + narrow(entry.messageKey) +
                   narrow(entry.messageSource));
  }
  for (const host::JournalEntry &entry : host::journal()) seen.push_back(narrow(entry.text));
  for (const std::string &text : seen) found += whereIs(text, "a message, log entry or error");
  found += whereIs(fileText(output), "the process's output");
  EXPECT_EQ(found, "") << "the password turned up in the places above";
  EXPECT_GT(deliveries, 5u) << "the roads were not travelled";
  EXPECT_FALSE(host::logEntries().empty());

  // Two counts are kept apart: the module must have none, while libldap's own frees prove that the
  // watch recognizes the password in a freed block.
  EXPECT_EQ(allocator::unwipedSecretFrees().module, 0u)
      << "the module gave back a block that still held the password";
  // The search itself works: libldap frees its encoded bind request as it is.
  EXPECT_GT(allocator::unwipedSecretFrees().others, 0u);
  std::printf(
      "%zu roads: blocks freed still holding the password: the module's %lu, "
      "libldap's %lu\n",
      std::size(roads), allocator::unwipedSecretFrees().module,
      allocator::unwipedSecretFrees().others);
  allocator::watchForSecret("");
  allocator::forgetLiveBlocks();
}

// With kept connections the password outlives no message: every block that the messages
// left allocated (the pool, its entries, libldap's bound connections) is searched for it, and
// every block the module gave back was wiped first.
TEST_F(Secrets, KeptConnectionsHoldNoPassword) {
  host::NodeSettings settings = settingsFor(directory->server().port());
  settings[u"KeepConnections"] = u"2";
  testing::CollectedNode rig(settings, u"reliability");
  allocator::setModule("/ostrel.so");
  // Called once the node is configured, so blocks recorded up to here drop out and the search
  // below is about the messages alone.
  allocator::forgetLiveBlocks();
  allocator::watchForSecret(PASSWORD);
  std::size_t served = 0;
  {
    // Everything, not Module as in the test above, because the kept connections also consist of
    // blocks that libldap allocated.
    allocator::Armed armed({allocator::Scope::Everything, allocator::Failure::Once, 0, nullptr});
    for (int message = 0; message < 3; ++message) {
      rig.node().evaluate(INPUT);
      // Three in total means that each message reached "out"; a failed lookup would leave no bound
      // connection worth searching.
      served += host::countOn(rig.takeDeliveries(), u"out");
    }
  }
  EXPECT_EQ(served, 3u);
  std::string found;
  std::size_t blocks = 0;
  for (const allocator::LiveBlock &block : allocator::liveBlocks()) {
    if (block.address == nullptr) continue;
    ++blocks;
    // Searched as raw bytes with explicit sizes, since a block may hold zero bytes before the
    // password and need not end in one.
    if (memmem(block.address, block.size, PASSWORD.data(), PASSWORD.size()) != nullptr) {
      // Reports who allocated the block, with the first stack frame if one was recorded, and not
      // the block's content.
      found += block.caller + (block.stack.empty() ? "" : " " + block.stack.front()) + "\n";
    }
  }
  EXPECT_GT(blocks, 0u) << "the kept connections left nothing to search";
  EXPECT_EQ(found, "") << "blocks still holding the password, by who allocated them";
  EXPECT_EQ(allocator::unwipedSecretFrees().module, 0u)
      << "the module gave back a block that still held the password";
  std::printf("%zu blocks live after 3 messages with kept connections: none holds the password\n",
              blocks);
  allocator::watchForSecret("");
  allocator::forgetLiveBlocks();
  // Keeping is switched off, and one more message run that way, only after the search, which needs
  // the kept connections still in place.
  settings[u"KeepConnections"] = u"0";
  rig.configure(settings);
  rig.node().evaluate(INPUT);
}

// The runner reads the password from a file; its output, its log and the messages it writes
// never hold it, whatever the outcome.
TEST_F(Secrets, TheRunnerNeverShowsThePassword) {
  // Lies in the workspace itself, beside the folders of the runs. Inside one of them the recursive
  // search below would find it and fail every time.
  const fs::path passwordFile = workspace_ / "password";
  std::ofstream(passwordFile) << PASSWORD << '\n';
  const fs::path message = workspace_ / "message.xml";
  std::ofstream(message) << "<Root><Body>payload</Body></Root>\n";
  const int closedPort = [] {
    FakeDirectory gone{FakeScript()};
    return gone.port();
  }();

  // The status is the exact exit code expected, while files is a lower bound.
  struct Run {
    const char *name;
    int port;
    std::string bindDn;
    std::vector<std::string> extra;  // further options
    int status;
    std::size_t files;  // what it writes: stdout, stderr and the messages
  };
  // A lookup that fails still writes three files, its message going to the failure folder with
  // status 1. Printing the configuration handles no message, so stdout and stderr are all that is
  // required.
  const Run runs[] = {
      {"good", directory->server().port(), READER_DN, {}, 0, 3},
      {"refused", directory->server().port(), "uid=jdoe,ou=people,dc=example,dc=com", {}, 1, 3},
      {"unreachable", closedPort, READER_DN, {}, 1, 3},
      // The node's Failure element and the runner's repeat of the lookup.
      {"refused, told and explained",
       directory->server().port(),
       "uid=jdoe,ou=people,dc=example,dc=com",
       {"--set", "FailureDetail=1", "--explain"},
       1,
       3},
      {"unreachable, told and explained",
       closedPort,
       READER_DN,
       {"--set", "FailureDetail=1", "--explain", "--set", "Timeout=2"},
       1,
       3},
      {"printed", directory->server().port(), READER_DN, {"--print-config"}, 0, 2},
  };
  std::string found;
  for (const Run &run : runs) {
    // The name doubles as the folder name, so it must be unique; otherwise the files of two runs
    // would mix and be counted together.
    const fs::path folder = workspace_ / run.name;
    fs::create_directories(folder);
    testbed::SpawnOptions spawn;
    spawn.standardOutput = folder / "stdout";
    spawn.standardError = folder / "stderr";
    std::vector<std::string> command = {OSTREL_RUN_FILE,
                                        "--module",
                                        OSTREL_MODULE_FILE,
                                        "--password-file",
                                        passwordFile.string(),
                                        "--set",
                                        "Server=127.0.0.1",
                                        "--set",
                                        "Port=" + std::to_string(run.port),
                                        "--set",
                                        "BindDN=" + run.bindDn,
                                        "--set",
                                        std::string("Searchbase=") + PEOPLE,
                                        "--set",
                                        "Filter=(uid=jdoe)",
                                        "--out-dir",
                                        (folder / "out").string(),
                                        "--failure-dir",
                                        (folder / "failure").string(),
                                        message.string()};
    // Further options go in before the last argument, so the message file stays at the end of the
    // command.
    command.insert(command.end() - 1, run.extra.begin(), run.extra.end());
    EXPECT_EQ(testbed::runProcess(command, spawn), run.status) << run.name;
    std::size_t files = 0;
    // Both message folders lie under this one, so one walk covers stdout, stderr and whatever was
    // written as output or failure.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      found += whereIs(fileText(entry.path()),
                       std::string(run.name) + ": " + entry.path().filename().string());
    }
    EXPECT_GE(files, run.files) << run.name << ": the runner wrote less than it should";
  }
  // The printed configuration has to name the password setting; a print that left it out, or an
  // empty file, would otherwise pass the search without proving anything.
  EXPECT_NE(fileText(workspace_ / "printed" / "stdout").find("Password"), std::string::npos);
  EXPECT_EQ(found, "") << "the password turned up in the runner's files above";
}

}  // namespace
}  // namespace ostrel::reliability
