// Every kind of failure a lookup meets, against a real slapd or the fake directory: the
// node's Failure element (FailureDetail) and ostrel-run's --explain, which repeats the lookup
// through the same directory client, name the same stage, code, name and server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/child_process.hpp"
#include "testbed/fake_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/text_files.hpp"

namespace ostrel::cli {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::readFile;
using ostrel::testing::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The example people, and 150 more under ou=many for a result larger than a bound. An
// anonymous client gets at most 3 entries a search, and 2 in all over the pages of one.
testbed::DirectoryOptions directoryOptions() {
  testbed::DirectoryOptions options;
  options.ldif = readFile(fs::path(SOURCE_DIR) / "examples/directory.ldif") +
                 "\ndn: ou=many,dc=example,dc=com\nobjectClass: organizationalUnit\nou: many\n";
  // Each entry starts with a line break and the one before it ends with one, which leaves the
  // blank line that LDIF needs between entries.
  for (int i = 0; i < 150; ++i) {
    const std::string uid = "user" + std::to_string(i);
    options.ldif += "\ndn: uid=" + uid +
                    ",ou=many,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                    "uid: " +
                    uid + "\ncn: User " + std::to_string(i) + "\nsn: " + uid + "\n";
  }
  // The limits hold for anonymous clients, so the cases without a BindDN meet the server's bound,
  // unpaged or over the pages. The root DN is not held by them, which lets its cases run into
  // SizeLimit and MaxResultBytes instead.
  options.databaseLines = {"limits anonymous size.soft=3 size.hard=3 size.prtotal=2",
                           "access to * by * read"};
  return options;
}

// One slapd serves all the tests here. They only look entries up, so none depends on what another
// did.
support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(directoryOptions());

// One failure as either side tells it. The code stays text, sign included, so that both sides
// compare without conversion. In a row of the case table an empty server stands for the usual URL,
// filled in by the loop.
struct Told {
  std::string stage, code, name;
  std::string server = "";
};

// The text of the first <NAME> element in `xml` from `from` on; nothing when there is none.
std::optional<std::string> elementText(const std::string &xml, const std::string &name,
                                       std::size_t from) {
  // Matches the bare start tag only: an element with attributes, or an empty one written as a
  // single tag, counts as not there.
  const std::size_t start = xml.find("<" + name + ">", from);
  if (start == std::string::npos) return std::nullopt;
  // The 2 is for the angle brackets: <Stage> is 5 + 2 = 7 characters long, and the text starts
  // right behind it.
  const std::size_t text = start + name.size() + 2;
  const std::size_t end = xml.find("</" + name + ">", text);
  if (end == std::string::npos) return std::nullopt;
  return xml.substr(text, end - text);
}

// The Failure element that the node put into the message it sent on "failure".
std::optional<Told> failureElement(const std::string &output) {
  const std::size_t failure = output.find("<Failure>");
  if (failure == std::string::npos) return std::nullopt;
  // Each search starts at the Failure element, so an element of the same name earlier in the
  // message is not taken, and the four may come in any order.
  const auto stage = elementText(output, "Stage", failure);
  const auto code = elementText(output, "Code", failure);
  const auto name = elementText(output, "Name", failure);
  const auto server = elementText(output, "Server", failure);
  // A Failure that lacks one of its four parts counts as none, so the caller's assertion prints
  // the whole output.
  if (!stage || !code || !name || !server) return std::nullopt;
  return Told{*stage, *code, *name, *server};
}

// What --explain said of the same message: "failure: STAGE: NAME (CODE) at SERVER", then
// the server's text, a hint or the filled texts.
std::optional<Told> explanation(const std::string &errors) {
  const std::string mark = ": failure: ";
  const std::size_t at = errors.find(mark);
  if (at == std::string::npos) return std::nullopt;
  // Cuts the rest of the line behind the mark. Without a line break find gives npos, the count
  // stays far larger than the text, and substr takes all that is left.
  const std::string line =
      errors.substr(at + mark.size(), errors.find('\n', at) - at - mark.size());
  // Each find starts where the last one ended, and a find from npos gives npos again, so one check
  // after all three is enough. In "bind: invalidCredentials (49)" colon is 4, open 24 and close
  // 28: the code is 2 characters from 26, the name 18 characters from 6.
  const std::size_t colon = line.find(": ");
  const std::size_t open = line.find(" (", colon);
  const std::size_t close = line.find(')', open);
  if (colon == std::string::npos || open == std::string::npos || close == std::string::npos)
    return std::nullopt;
  const std::string serverMark = " at ";
  std::string server;
  // The server part may be absent; then `server` stays empty and the comparison with the Failure
  // element shows it.
  if (line.compare(close + 1, serverMark.size(), serverMark) == 0) {
    const std::size_t start = close + 1 + serverMark.size();
    std::size_t end = line.size();
    for (const char *after : {": ", "; ", " ("}) end = std::min(end, line.find(after, start));
    server = line.substr(start, end - start);
  }
  return Told{line.substr(0, colon), line.substr(open + 2, close - open - 2),
              line.substr(colon + 2, open - colon - 2), server};
}

// Gives each test a temporary directory of its own for the password files, the input message and
// the captured output, and runs ostrel-run as a child process on them.
class FailureKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "failure-kinds.XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and `pattern` names the
    // new directory only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    writeFile(work_ / "password", directory->server().rootPassword() + "\n");
    writeFile(work_ / "wrong", "not-the-password\n");
    // For the lookups that send no password: run() passes a password file each time, so they need
    // one with nothing in it.
    writeFile(work_ / "empty", "");
    writeFile(work_ / "message.xml", "<Request><Id>7</Id></Request>\n");
    // Keeps a password from the caller's environment out of the runs, which are meant to take
    // theirs from the file.
    unsetenv("OSTREL_PASSWORD");
  }
  void TearDown() override { fs::remove_all(work_); }

  struct Result {
    int status = -1;
    std::string out, err;
  };
  // Puts the settings on the command line in the order given, then `options`, and the message file
  // last. Every run writes to the same two output files, so their text is copied into the Result
  // before another run can replace it.
  Result run(const std::vector<std::string> &settings, const std::string &passwordFile,
             const std::vector<std::string> &options) {
    std::vector<std::string> argv{OSTREL_RUN, "--module",        OSTREL_MODULE_FILE,
                                  "-q",       "--password-file", (work_ / passwordFile).string()};
    for (const std::string &setting : settings) {
      argv.push_back("--set");
      argv.push_back(setting);
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((work_ / "message.xml").string());
    Result result;
    result.status =
        testbed::runProcess(argv, testbed::SpawnOptions{work_ / "stdout", work_ / "stderr", false});
    result.out = readFile(work_ / "stdout");
    result.err = readFile(work_ / "stderr");
    return result;
  }

  fs::path work_;
};

std::string port(int number) { return "Port=" + std::to_string(number); }

TEST_F(FailureKinds, TheFailureElementAndExplainNameTheSameStageAndCode) {
  const std::string slapd = port(directory->server().port());
  const std::string root = "BindDN=" + directory->server().rootDn();
  const std::vector<std::string> base = {"Server=127.0.0.1", "Searchbase=dc=example,dc=com",
                                         "Filter=(uid=jdoe)", "FailureDetail=1"};
  // A fake directory for the kinds that slapd cannot show; the case's own.
  using Fake = std::function<testbed::FakeScript()>;
  // Something arrives about ten times a second and the search never ends, so a bound on each
  // single wait would not be met. With Timeout=1 only a bound on the whole search stops it.
  const auto dripping = [] {
    testbed::FakeScript script(testbed::Behaviour::EndlessEntries);
    script.dripInterval = std::chrono::milliseconds(100);
    return script;
  };
  // Three values with a step of 2 go out as range 0-1 first. The follow-up for the values from 2
  // on gets 0-1 again, so a client that does not notice the lack of progress would ask without
  // end.
  const auto unmovingRange = [] {
    testbed::FakeScript script;
    script.entries = {
        {"cn=staff,dc=example,dc=com",
         {{"member",
           {"uid=a,dc=example,dc=com", "uid=b,dc=example,dc=com", "uid=c,dc=example,dc=com"}}}}};
    script.rangeStep = 2;
    script.repeatFirstRange = true;
    return script;
  };
  // The full backlog leaves the connection attempt without an answer, neither accepted nor
  // refused, so Timeout has to end it at the connect stage.
  const auto blackHole = [] { return testbed::FakeScript(testbed::Behaviour::NeverAccept); };
  // Negative codes are the LDAP client library's own, positive ones are LDAP result codes. Code 4
  // does not tell whose bound was met, the name does: sizeLimitExceeded is the server's, SizeLimit
  // and MaxResultBytes are the node's settings.
  const struct {
    const char *what;
    std::vector<std::string> settings;
    std::string passwordFile;
    Told told;  // its server, when it is empty: "ldap://127.0.0.1" at the case's port
    Fake fake = nullptr;
  } cases[] = {
      {"a refused port",
       {"Port=1", root},
       "password",
       {"connect", "-1", "Can't contact LDAP server"}},
      {"a black hole under Timeout",
       {"Timeout=1", root},
       "password",
       {"connect", "-5", "Timeout"},
       blackHole},
      {"TLS refused", {slapd, "StartTLS=1", root}, "password", {"tls", "2", "protocolError"}},
      {"a wrong password", {slapd, root}, "wrong", {"bind", "49", "invalidCredentials"}},
      {"a wrong password after a server that is down",
       {"Server=ldap://127.0.0.1:1 127.0.0.1", slapd, root},
       "wrong",
       {"bind", "49", "invalidCredentials",
        "ldap://127.0.0.1:1 ldap://127.0.0.1:" + std::to_string(directory->server().port())}},
      {"EXTERNAL without a certificate",
       {slapd, "BindMethod=EXTERNAL"},
       "empty",
       {"bind", "-6", "Unknown authentication method"}},
      {"no such base",
       {slapd, root, "Searchbase=ou=nowhere,dc=example,dc=com"},
       "password",
       {"search", "32", "noSuchObject"}},
      {"a bad filter",
       {slapd, root, "Filter=(uid=jdoe"},
       "password",
       {"search", "-7", "Bad search filter"}},
      {"SizeLimit",
       {slapd, root, "Filter=(objectClass=inetOrgPerson)", "SizeLimit=2"},
       "password",
       {"search", "4", "SizeLimit"}},
      {"MaxResultBytes on a server without a limit",
       {slapd, root, "Filter=(objectClass=inetOrgPerson)", "MaxResultBytes=2000"},
       "password",
       {"search", "4", "MaxResultBytes"}},
      {"Timeout on a dripping server",
       {"Timeout=1", root},
       "password",
       {"search", "-5", "Timeout"},
       dripping},
      {"the server's size limit without paging",
       {slapd, "Filter=(objectClass=inetOrgPerson)"},
       "empty",
       {"search", "4", "sizeLimitExceeded"}},
      {"the server's paged total with paging",
       {slapd, "Filter=(objectClass=inetOrgPerson)", "PageSize=1"},
       "empty",
       {"search", "4", "sizeLimitExceeded"}},
      {"a range that does not move",
       {"RangeRetrieval=1", root},
       "password",
       {"search", "2", "RangeRetrieval"},
       unmovingRange},
  };
  for (const auto &c : cases) {
    // Declared inside the loop so that each case's fake server is gone before the next case
    // starts.
    std::unique_ptr<testbed::FakeDirectory> fake;
    std::vector<std::string> settings = base;
    // The case's settings go behind the common ones because some rows give Server, Searchbase or
    // Filter a second time and rely on the later value.
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    if (c.fake) {
      fake = std::make_unique<testbed::FakeDirectory>(c.fake());
      // The port is known only once the fake server exists, so this setting cannot stand in the
      // table.
      settings.push_back(port(fake->port()));
    }
    std::string server = c.told.server;
    for (const std::string &setting : settings) {
      if (server.empty() && setting.rfind("Port=", 0) == 0)
        server = "ldap://127.0.0.1:" + setting.substr(5);
    }
    const Result result = run(settings, c.passwordFile, {"--explain"});
    EXPECT_EQ(result.status, 1) << c.what << "\n" << result.err;
    const std::optional<Told> element = failureElement(result.out);
    const std::optional<Told> explained = explanation(result.err);
    // Assertions rather than expectations, since both optionals are dereferenced below. A failure
    // here ends the whole test, not just this case.
    ASSERT_TRUE(element) << c.what << "\n" << result.out;
    ASSERT_TRUE(explained) << c.what << "\n" << result.err;
    EXPECT_EQ(element->stage, c.told.stage) << c.what;
    EXPECT_EQ(element->code, c.told.code) << c.what;
    EXPECT_EQ(element->name, c.told.name) << c.what;
    EXPECT_EQ(element->server, server) << c.what;
    EXPECT_EQ(explained->stage, element->stage) << c.what << "\n" << result.err;
    EXPECT_EQ(explained->code, element->code) << c.what << "\n" << result.err;
    EXPECT_EQ(explained->name, element->name) << c.what << "\n" << result.err;
    EXPECT_EQ(explained->server, element->server) << c.what << "\n" << result.err;
    // The explanation comes from a second lookup, so it must have failed as well.
    EXPECT_THAT(result.err, Not(HasSubstr("succeeded when repeated"))) << c.what;
    if (fake) {
      // A hung client that the watchdog let go fails too, and could pass for one that kept to its
      // own Timeout.
      EXPECT_FALSE(fake->watchdogFired()) << c.what;
    }
  }
}

// The repeat gives the server's size limit its remedy: paging, which the node does not ask for.
TEST_F(FailureKinds, AServerSizeLimitWithoutPagingHintsAtPageSize) {
  const std::vector<std::string> settings = {"Server=127.0.0.1", port(directory->server().port()),
                                             "Searchbase=dc=example,dc=com",
                                             "Filter=(objectClass=inetOrgPerson)"};
  // No BindDN and an empty password file make this an anonymous lookup, which the limit of 3
  // entries applies to.
  const Result unpaged = run(settings, "empty", {"--explain"});
  EXPECT_THAT(unpaged.err, HasSubstr("set PageSize"));
  std::vector<std::string> paged = settings;
  // This lookup still fails, now at the total over the pages, but the hint would be no help to a
  // client that already pages.
  paged.push_back("PageSize=1");
  EXPECT_THAT(run(paged, "empty", {"--explain"}).err, Not(HasSubstr("set PageSize")));
}

// Unset, FailureDetail adds nothing: the message on "failure" is the one the node always sent.
TEST_F(FailureKinds, WithoutFailureDetailTheFailureMessageIsAsBefore) {
  const std::vector<std::string> settings = {"Server=127.0.0.1",
                                             port(directory->server().port()),
                                             "BindDN=" + directory->server().rootDn(),
                                             "Searchbase=dc=example,dc=com",
                                             "Filter=(uid=jdoe)",
                                             "SearchResultsRoot=Request.Found"};
  const Result plain = run(settings, "wrong", {});
  EXPECT_EQ(plain.status, 1) << plain.err;
  // Compares the whole output, so a single added element or line fails the test.
  EXPECT_EQ(plain.out, "<!-- failure: " + (work_ / "message.xml").string() + " -->\n" +
                           "<Root>\n  <Id>7</Id>\n  <Found/>\n</Root>\n");
  std::vector<std::string> detailed = settings;
  detailed.push_back("FailureDetail=1");
  // The same failing lookup with the setting on shows that its absence alone kept the element out
  // above.
  const Result told = run(detailed, "wrong", {});
  EXPECT_THAT(told.out, HasSubstr("<Failure>"));
  // A message on "out" carries no Failure.
  const Result found = run({"Server=127.0.0.1", port(directory->server().port()),
                            "BindDN=" + directory->server().rootDn(),
                            "Searchbase=dc=example,dc=com", "Filter=(uid=jdoe)", "FailureDetail=1"},
                           "password", {});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, Not(HasSubstr("<Failure>")));
}

}  // namespace
}  // namespace ostrel::cli
