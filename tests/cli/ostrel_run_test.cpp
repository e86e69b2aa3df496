// ostrel-run as a user runs it: the real module, the example directory on a real slapd.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/child_process.hpp"
#include "testbed/fake_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/monitor_count.hpp"
#include "tests/support/text_files.hpp"

namespace ostrel::cli {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::readFile;
using ostrel::testing::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The source tree, given by the build. The fixture runs the program from here, and the expected
// files hold labels relative to it.
const fs::path SOURCE = SOURCE_DIR;
const fs::path EXAMPLES = SOURCE / "examples";

// Called while the globals of this file are initialised, so SOURCE and EXAMPLES have to stay
// defined above the variable that calls it.
testbed::DirectoryOptions exampleDirectory() {
  testbed::DirectoryOptions options;
  options.ldif = readFile(EXAMPLES / "directory.ldif");
  // slapd's own counters (cn=Monitor, readable by anyone here): how many binds the runner's
  // lookups cost the directory.
  options.databaseLines = {"database monitor"};
  return options;
}

// Registered during static initialisation, before gtest starts to run tests. The server behind it
// is asked for its port, URL and password from within tests and the fixture, not from other
// globals.
support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(exampleDirectory());

// The binds that the directory has answered since it started, read from its monitor by an
// anonymous search (which binds nothing itself).
long bindsAnswered() {
  // The counter runs on over all tests of the program, so a test takes it before and after its own
  // run and looks at the difference.
  return ostrel::testing::completedOperations(directory->server().url(), "Bind");
}

// What one run of a program left behind. Tests print err beside a wrong status, since the work
// folder is gone once the test ends.
struct Result {
  // Stays -1, no exit status of the runner, until the process has been run.
  int status = -1;
  // Empty as well when the caller sent standard output elsewhere, for run() does not read that
  // target back.
  std::string out;
  std::string err;
};

// Gives each test a folder and a password file of its own, and builds command lines from parts:
// moduleless() makes the node's settings, node() puts the module before them, plus() appends what
// the test adds, and run() executes the result and collects status and text.
class OstrelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so it needs a mutable string and not a
    // path's own text.
    std::string pattern = (fs::temp_directory_path() / "ostrel-run-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    passwordFile_ = work_ / "password";
    // The line break is not part of the password: the runner takes one off the end, as the test of
    // password files shows.
    writeFile(passwordFile_, directory->server().rootPassword() + "\n");
    // The runner inherits this program's environment. A password set in the developer's shell
    // would be a second source beside the file and could change what the tests see.
    unsetenv("OSTREL_PASSWORD");
  }
  // Runs after a failed test too, so the files cannot be looked at afterwards: an expectation has
  // to print what is needed to understand it.
  void TearDown() override { fs::remove_all(work_); }

  // Runs in the source tree, so that the labels of the examples are examples/messages/...
  Result run(std::vector<std::string> arguments, const fs::path &program = OSTREL_RUN,
             std::optional<fs::path> standardOutput = std::nullopt) {
    // The program stands first, as argv[0], then the caller's arguments in their order. The other
    // two parameters exist for the tests that run a shell or an unpacked runner, or that send the
    // output to a device.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The working directory belongs to the whole process, so run() cannot be called from several
    // threads at once. It is put back afterwards for code that resolves paths on its own.
    const fs::path here = fs::current_path();
    fs::current_path(SOURCE);
    Result result;
    result.status = testbed::runProcess(
        argv,
        testbed::SpawnOptions{standardOutput.value_or(work_ / "stdout"), work_ / "stderr", false});
    fs::current_path(here);
    // A target such as /dev/full has nothing to read back, so a given standardOutput leaves the
    // text empty.
    result.out = standardOutput ? "" : readFile(work_ / "stdout");
    result.err = readFile(work_ / "stderr");
    return result;
  }

  // The example node, pointed at this program's directory; `password` and `config` replace
  // the real password and the example configuration.
  std::vector<std::string> node(std::optional<std::string> password = std::nullopt,
                                fs::path config = EXAMPLES / "node.conf") {
    // The module goes in front and the password file stays at the end, which the tests that cut or
    // replace the last arguments count on.
    return plus({"--module", OSTREL_MODULE_FILE}, moduleless(password, config));
  }
  // The same without --module: the runner finds its own.
  std::vector<std::string> moduleless(std::optional<std::string> password = std::nullopt,
                                      fs::path config = EXAMPLES / "node.conf") {
    fs::path file = passwordFile_;
    // Each call with a password writes the same file. Where a table builds several command lines
    // before the first of them runs, the password written last is the one that they all read.
    if (password) {
      file = work_ / "other-password";
      writeFile(file, *password);
    }
    // --password-file and its path have to stay the last two entries: tests overwrite the path
    // through back(), and one drops both with a resize. A later --set overrides the Port given
    // here, which is how tests aim the node at another server.
    return {"--config",        config.string(),
            "--set",           "Port=" + std::to_string(directory->server().port()),
            "--password-file", file.string()};
  }

  // Takes the first list by value and gives back the extended copy, so a command line kept in a
  // variable can be extended several times without one use showing in the next.
  static std::vector<std::string> plus(std::vector<std::string> first,
                                       const std::vector<std::string> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  // Removed with all that it holds in TearDown; files that a test writes belong under it.
  fs::path work_;
  fs::path passwordFile_;
};

// A folder as a map from file name to content, so that one comparison of two folders finds a
// missing file, an extra one and a changed one.
std::map<std::string, std::string> filesIn(const fs::path &folder) {
  std::map<std::string, std::string> files;
  // A folder that was not made counts as empty. Tests rely on it where nothing went to "failure",
  // and while they wait for a first output to appear.
  if (!fs::exists(folder)) return files;
  for (const auto &entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = readFile(entry.path());
  return files;
}

// Runs the shipped examples once with the right password and once with a wrong one, against the
// expected folders in the source tree. A change to what the runner writes has to be made in those
// files as well.
TEST_F(OstrelRun, ExamplesGiveTheirExpectedMessages) {
  const Result good = run(plus(node(), {"--out-dir", (work_ / "out").string(), "--failure-dir",
                                        (work_ / "failure").string(), "examples/messages"}));
  EXPECT_EQ(good.status, 0) << good.err;
  // Names are compared along with contents: each output file keeps the name of its input.
  EXPECT_EQ(filesIn(work_ / "out"), filesIn(EXAMPLES / "expected" / "out"));
  EXPECT_THAT(filesIn(work_ / "failure"), ::testing::IsEmpty());
  EXPECT_THAT(good.err, HasSubstr("5 messages: 5 out, 0 failure, 0 not sent, 0 bad input"));

  // The first run left the failure folder empty, as checked above, so whatever is in it now comes
  // from this run.
  const Result wrong =
      run(plus(node("not-the-password"), {"--failure-dir", (work_ / "failure").string(),
                                          "examples/messages/01-query-in-message.xml"}));
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_EQ(filesIn(work_ / "failure"), filesIn(EXAMPLES / "expected" / "failure"));
}

// The second argument of node() swaps the configuration, and nullopt in the first keeps the real
// password. The Port still comes from --set, whatever the file says.
TEST_F(OstrelRun, TheExampleBeyondTheNineGivesItsExpectedMessage) {
  const fs::path beyond = EXAMPLES / "beyond";
  const Result result =
      run(plus(node(std::nullopt, beyond / "node.conf"),
               {"--out-dir", (work_ / "out").string(), "examples/beyond/messages"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(filesIn(work_ / "out"), filesIn(beyond / "expected" / "out"));
}

// The Active Directory example against the test bed's fake Active Directory, which speaks no
// TLS: the example's own settings but for the server and its certificates. The user's groups
// come in ranges of two, the identifiers and the photo in binary.
TEST_F(OstrelRun, TheActiveDirectoryExampleGivesItsExpectedMessage) {
  const fs::path example = EXAMPLES / "active-directory";
  testbed::FakeScript script;
  // Five groups in steps of two come as 2, 2 and 1. The first part arrives with the search itself
  // and the other two each take a search of their own, which makes the three searches counted
  // below.
  script.rangeStep = 2;
  const std::string dn = "CN=John Doe,OU=Staff,DC=corp,DC=example,DC=com";
  // The binary values are built with an explicit length, because they hold NUL bytes at which a
  // plain literal would be cut short.
  script.entries = {testbed::FakeEntry{
      dn,
      {{"sAMAccountName", {"jdoe"}},
       {"displayName", {"John Doe"}},
       {"mail", {"john.doe@corp.example.com"}},
       {"memberOf",
        {"CN=Staff,OU=Groups,DC=corp,DC=example,DC=com",
         "CN=VPN Users,OU=Groups,DC=corp,DC=example,DC=com",
         "CN=Printers,OU=Groups,DC=corp,DC=example,DC=com",
         "CN=Wiki Editors,OU=Groups,DC=corp,DC=example,DC=com",
         "CN=Building 4,OU=Groups,DC=corp,DC=example,DC=com"}},
       {"objectGUID",
        {std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)}},
       {"objectSid",
        {std::string("\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\xc7\xf7\xfe\xd7\x7c\x77"
                     "\x55\xc8\x94\x5a\xce\x01\xf5\x03\x00\x00",
                     28)}},
       {"thumbnailPhoto", {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)}}}}};
  // Lives to the end of the test, since the number of searches is read from it after the run.
  testbed::FakeDirectory activeDirectory(script);
  // The options after --config replace what the file says. TLS is switched off and the certificate
  // setting emptied, as the fake speaks plain LDAP.
  const Result result =
      run({"--module", OSTREL_MODULE_FILE, "--config", (example / "node.conf").string(), "--set",
           "Server=127.0.0.1", "--set", "Port=" + std::to_string(activeDirectory.port()), "--set",
           "StartTLS=0", "--set", "CACertificates=", "--password-file", passwordFile_.string(),
           "--out-dir", (work_ / "out").string(), "examples/active-directory/messages"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(filesIn(work_ / "out"), filesIn(example / "expected" / "out")) << result.err;
  // The search, and a base search for each further range of memberOf.
  EXPECT_EQ(activeDirectory.searchesReceived(), 3u);

  // The groups node asks with a matching rule that only Active Directory knows: it is not run,
  // but its settings are the node's.
  const Result groups =
      run({"--module", OSTREL_MODULE_FILE, "--config", (example / "groups/node.conf").string(),
           "--set", "CACertificates=", "--print-config"});
  EXPECT_EQ(groups.status, 0) << groups.err;
  // The placeholder is printed as it was written: --print-config shows the template, not a filled
  // filter.
  EXPECT_THAT(groups.out,
              HasSubstr("member:1.2.840.113556.1.4.1941:={Request.Directory.Entry.DN}"));
}

// Without --out-dir a message goes to standard output behind a comment with its terminal and its
// input. The rest is byte for byte what the folder would have held, so the same expected file
// serves both.
TEST_F(OstrelRun, StandardOutputHeadsEachMessageWithItsTerminal) {
  const Result result = run(plus(node(), {"examples/messages/02-attribute-defaults.xml"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "<!-- out: examples/messages/02-attribute-defaults.xml -->\n" +
                            readFile(EXAMPLES / "expected/out/02-attribute-defaults.xml"));
}

// Messages that go to "out" with an entry, to "out" with none, and to "failure" (a filter
// that the server refuses), in a mix.
std::string batchMessage(int n) {
  // The remainder of n by 4 chooses the outcome: 0 and 3 find an entry, 1 finds none and still
  // leaves on "out", and 2 lacks its closing parenthesis and goes to "failure".
  const char *filters[] = {"(uid=jdoe)", "(uid=nobody)", "(uid=asmith", "(cn=engineering)"};
  // The number in Seq makes messages with the same filter differ, so two outputs that changed
  // places are seen.
  return "<Request><Seq>" + std::to_string(n) + "</Seq><Query><Filter>" + filters[n % 4] +
         "</Filter></Query></Request>\n";
}

TEST_F(OstrelRun, SeveralThreadsGiveWhatOneThreadGives) {
  // A multiple of four gives each filter the same share: 12 messages of each kind, thus 36 on
  // "out" and 12 on "failure", the numbers expected below.
  const int count = 48;
  for (int n = 0; n < count; ++n) {
    std::ostringstream name;
    // Padding to two digits makes the order of the names the order of the numbers, and lets the
    // checks below name m00 and m02.
    name << "m" << (n < 10 ? "0" : "") << n << ".xml";
    writeFile(work_ / "batch" / name.str(), batchMessage(n));
  }
  const std::string batch = (work_ / "batch").string();
  // The run on one thread is the reference for the others. Both end with status 1, because the
  // refused filter sends a quarter of the messages to "failure".
  const Result one = run(plus(node(), {"--threads", "1", batch}));
  const Result eight = run(plus(node(), {"--threads", "8", batch}));
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_EQ(eight.status, 1) << eight.err;
  // The whole text is compared, so the order has to be that of one thread as well, however the
  // eight finish.
  EXPECT_EQ(eight.out, one.out);
  EXPECT_THAT(eight.err, HasSubstr("48 messages: 36 out, 12 failure, 0 not sent, 0 bad input"));
  // As they finish: the same messages, each after the comment that names its input.
  const Result unordered = run(plus(node(), {"--threads", "8", "--unordered", batch}));
  EXPECT_EQ(unordered.status, 1) << unordered.err;
  // Cuts the output at each opening comment and sorts the parts, which leaves the order out of the
  // comparison. It holds as long as no message has a comment of its own.
  auto messagesOf = [](const std::string &out) {
    std::vector<std::string> messages;
    for (std::size_t at = out.find("<!-- "); at != std::string::npos;) {
      // The search starts one character further on, or it would find the same comment again. After
      // the last message it gives npos, so the cut takes all the rest and the loop ends.
      const std::size_t next = out.find("<!-- ", at + 1);
      messages.push_back(out.substr(at, next - at));
      at = next;
    }
    std::sort(messages.begin(), messages.end());
    return messages;
  };
  EXPECT_EQ(messagesOf(unordered.out), messagesOf(one.out));
  // Both terminals are in this count, 36 and 12: with no folder given, failed messages go to
  // standard output too. It also keeps two empty outputs from passing as equal.
  EXPECT_EQ(messagesOf(one.out).size(), 48u);

  // With a folder for each terminal the same batch is split by where each message left, 36 files
  // in one and 12 in the other.
  const Result folders = run(plus(node(), {"--threads", "8", "--out-dir", (work_ / "out").string(),
                                           "--failure-dir", (work_ / "failure").string(), batch}));
  const auto out = filesIn(work_ / "out");
  const auto failure = filesIn(work_ / "failure");
  EXPECT_EQ(out.size(), 36u);
  EXPECT_EQ(failure.size(), 12u);
  // Message 0 asks for an entry that exists, and message 2 carries the broken filter. Checking one
  // of each shows that the folders were not exchanged.
  EXPECT_THAT(out.at("m00.xml"), HasSubstr("<Value>John Doe</Value>"));
  EXPECT_THAT(failure.at("m02.xml"), HasSubstr("<Entries/>"));
}

TEST_F(OstrelRun, JsonLinesRunConcurrentlyInTheirOrder) {
  std::string lines;
  for (int n = 0; n < 20; ++n) {
    // Two filters in turn give neighbouring lines different answers, so an answer written one line
    // too early or too late is noticed.
    const std::string filter = n % 2 ? "(uid=asmith)" : "(uid=jdoe)";
    lines += R"({"name":"Request","type":"name","children":[{"name":"Query","type":"name",)"
             R"("children":[{"name":"Filter","type":"name-value","value":")" +
             filter + R"("}]}]})" + "\n";
  }
  writeFile(work_ / "batch.jsonl", lines);
  // No --lines is given: a file named .jsonl is read as one message a line, whereas a .json file
  // with two messages is refused, as the test of common mistakes shows.
  const Result result =
      run(plus(node(), {"--format", "json", "--threads", "4", (work_ / "batch.jsonl").string()}));
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream out(result.out);
  std::string line;
  int n = 0;
  for (; std::getline(out, line); ++n) {
    EXPECT_THAT(line, HasSubstr("\"terminal\":\"out\",\"input\":\"" +
                                (work_ / "batch.jsonl").string() + ":" + std::to_string(n + 1)));
    EXPECT_THAT(line, HasSubstr(n % 2 ? "Alice Smith" : "John Doe"));
  }
  // Without this count an output that stopped early, or held nothing, would pass the loop unseen.
  EXPECT_EQ(n, 20);
}

// SIGTERM in the middle of a batch on standard input: what was read runs to its end and is
// written whole, nothing more is read (the input stays open, and the run ends all the same),
// the summary is written and no temporary file is left.
TEST_F(OstrelRun, SigtermMidBatchEndsItInOrder) {
  // input[0] is the end that the runner reads and input[1] the end that the test writes.
  // Close-on-exec keeps the runner from inheriting the writing end beside its standard input.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const fs::path out = work_ / "out";
  std::vector<std::string> argv = plus({OSTREL_RUN}, node());
  argv = plus(argv, {"--format", "json", "--lines", "--threads", "4", "--out-dir", out.string(),
                     "--failure-dir", (work_ / "failure").string()});
  // Started without waiting, unlike run(), because the test has to write to it and signal it while
  // it works. The last option is the descriptor that becomes its standard input.
  const pid_t runner = testbed::spawnProcess(
      argv, testbed::SpawnOptions{work_ / "stdout", work_ / "stderr", false, input[0]});
  // The runner has its own copy. If the test kept this one, the pipe would still have a reader
  // after the runner is gone, and a late write would not fail.
  close(input[0]);
  std::string lines;
  // Line n + 1 of the input asks for the first user when n is even and for the second when it is
  // odd; the check of the written files turns this round.
  for (int n = 0; n < 20; ++n) {
    lines += R"({"name":"Request","type":"name","children":[{"name":"Query","type":"name",)"
             R"("children":[{"name":"Filter","type":"name-value","value":")" +
             std::string(n % 2 ? "(uid=asmith)" : "(uid=jdoe)") + R"("}]}]})" + "\n";
  }
  // Twenty lines are some 3 KB, well within what a Linux pipe holds, so the one write cannot block
  // on a runner that is slow to start.
  ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // The signal comes once the batch is under way, bounded so that the test cannot hang.
  for (int wait = 0; wait < 3000 && filesIn(out).empty(); ++wait) usleep(10000);
  // The wait was up to 3000 turns of 10 ms, about half a minute. Without an output the signal
  // would come too early to be in the middle of a batch.
  ASSERT_FALSE(filesIn(out).empty()) << readFile(work_ / "stderr");
  kill(runner, SIGTERM);
  // What comes after the signal is never read, though it is there to read.
  struct sigaction ignore {
  }, previous{};
  // The runner may be gone before the second write. The default action of SIGPIPE would then end
  // the whole test program; ignored, the signal leaves a failed write whose result does not matter
  // here.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  (void)!write(input[1], lines.data(), lines.size());
  // Put back at once: an ignored signal stays ignored across exec, so programs started by later
  // tests would inherit it.
  sigaction(SIGPIPE, &previous, nullptr);
  std::optional<int> status;
  // The status stays empty while the runner lives. The assignment within the condition stores it
  // on the turn that finds the process ended.
  for (int wait = 0; wait < 3000 && !(status = testbed::childExitStatus(runner)); ++wait)
    usleep(10000);
  // Comes before the ASSERT, which would leave the test with the runner still going.
  if (!status) testbed::stopProcess(runner);
  // Closed only now: the end of the input would end the run as well, and a runner that had missed
  // the signal would look as if it had obeyed.
  close(input[1]);
  ASSERT_TRUE(status) << "the run went on reading after SIGTERM";
  // The shell's convention for an end by a signal: SIGTERM is 15, so the status is 143.
  EXPECT_EQ(*status, 128 + SIGTERM);

  const std::string err = readFile(work_ / "stderr");
  EXPECT_THAT(err, HasSubstr("ostrel-run: SIGTERM: stopped; no further message was read\n"));
  const auto written = filesIn(out);
  // How many messages had been read when the signal came differs from run to run, so the summary
  // is held against the files found and not against a fixed number.
  EXPECT_THAT(err, HasSubstr(std::to_string(written.size()) +
                             " messages: " + std::to_string(written.size()) + " out, 0 failure"));
  // Twenty lines were written before the signal and twenty after it; more than 20 files would mean
  // that later input was read.
  EXPECT_LE(written.size(), 20u);
  for (const auto &[name, text] : written) {
    EXPECT_NE(name.front(), '.') << name << " is a temporary file left behind";
    const int line = std::stoi(name.substr(name.find('-') + 1));
    EXPECT_THAT(text, HasSubstr(line % 2 ? "John Doe" : "Alice Smith")) << name;
    // The closing brace and the line break are the last bytes written, so a file cut off in the
    // middle fails here.
    EXPECT_TRUE(text.ends_with("}\n")) << name << " is not whole";
  }
  EXPECT_TRUE(filesIn(work_ / "failure").empty());
}

// Messages on standard input may each wait for the answer to the one before, as a writer
// that speaks to the runner line by line does: each is run and written as soon as it is read,
// on one thread as on several, before the next one comes.
TEST_F(OstrelRun, EachMessageOnStandardInputIsAnsweredBeforeTheNextComes) {
  // The raw strings need a delimiter of their own: the filter ends in a parenthesis followed by a
  // quote, which would close a plain raw string.
  const std::string line =
      R"json({"name":"Request","type":"name","children":[{"name":"Query","type":"name",)json"
      R"json("children":[{"name":"Filter","type":"name-value","value":"(uid=jdoe)"}]}]})json"
      "\n";
  // One thread and several are both tried, since either could hold an answer back until more input
  // or the end of the input comes.
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    int input[2];
    // The runner must not inherit the writing end: it would then keep its own input open, and the
    // close below would not bring the end of the input.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const fs::path answers = work_ / "answers";
    std::vector<std::string> argv = plus({OSTREL_RUN}, node());
    argv = plus(argv, {"--format", "json", "--lines", "--quiet", "--threads", threads});
    const pid_t runner = testbed::spawnProcess(
        argv, testbed::SpawnOptions{answers, work_ / "stderr", false, input[0]});
    close(input[0]);
    // The second message is written once the first has been answered or the wait has run out, so a
    // runner that reads ahead before it answers fails at n = 1.
    for (int n = 1; n <= 2; ++n) {
      ASSERT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
      // Bounded, so that a runner that waits for more input cannot hang the test.
      const auto answered = [&] {
        const std::string text = readFile(answers);
        // In JSON each message is written as one line, so line breaks count the answers that have
        // arrived whole.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      };
      for (int wait = 0; wait < 3000 && answered() < n; ++wait) usleep(10000);
      // Equality also refuses a surplus: after message n there are n answers and no more.
      EXPECT_EQ(answered(), n) << "message " << n << " waits for more input";
    }
    // The last writing end is closed, which the runner sees as the end of its input: the ordinary
    // way for this run to finish, with status 0.
    close(input[1]);
    std::optional<int> status;
    for (int wait = 0; wait < 3000 && !(status = testbed::childExitStatus(runner)); ++wait)
      usleep(10000);
    if (!status) testbed::stopProcess(runner);
    EXPECT_EQ(status, std::optional<int>(0)) << readFile(work_ / "stderr");
  }
}

// The statuses in their order: 0 when each message left on "out", 1 when one failed or was not
// sent, 2 for a wrong command line or an input that cannot be read. Status 3, for output that
// cannot be written, has its own test.
TEST_F(OstrelRun, ExitStatusTellsHowTheMessagesLeft) {
  // The element Query is not closed before Request ends, so the text is no well-formed XML.
  writeFile(work_ / "bad.xml", "<Request><Query></Request>");
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"all out", plus(node(), {"examples/messages"}), 0},
      {"failure", plus(node("wrong"), {"examples/messages/01-query-in-message.xml"}), 1},
      {"not sent", plus(node(), {"--detach", "out", "examples/messages/01-query-in-message.xml"}),
       1},
      {"unknown option", plus(node(), {"--bogus", "examples/messages"}), 2},
      {"unknown terminal", plus(node(), {"--detach", "error", "examples/messages"}), 2},
      {"bad message among good ones",
       plus(node(), {"examples/messages", (work_ / "bad.xml").string()}), 2},
      {"no such message file", plus(node(), {(work_ / "missing.xml").string()}), 2},
  };
  // The row with good messages beside the bad one shows the rank: a bad input gives 2 although the
  // others left on "out".
  for (const auto &c : cases) {
    const Result result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
  }
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Exit status:"));
}

// The message runs, but its terminal is connected to nothing. The log entry about a propagated
// message must then be missing, as nothing was propagated.
TEST_F(OstrelRun, DetachedOutSendsNothingAndSaysSo) {
  const Result result =
      run(plus(node(), {"--detach", "out", "examples/messages/01-query-in-message.xml"}));
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("01-query-in-message.xml: not sent"));
  EXPECT_THAT(result.err, Not(HasSubstr("Message propagated")));
}

TEST_F(OstrelRun, BadInputIsNamedAndTheRestStillRuns) {
  // A good message stands before the two bad ones and another after them, so the test sees both
  // that earlier output is kept and that the batch goes on.
  writeFile(work_ / "batch/a-good.xml", readFile(EXAMPLES / "messages/01-query-in-message.xml"));
  // The parser notices the mismatch at the closing tag on the third line, not where Query was
  // opened, hence the 3 in the expected text.
  writeFile(work_ / "batch/b-malformed.xml", "<Request>\n  <Query>\n</Request>\n");
  writeFile(work_ / "batch/c-attribute.xml", "<Request>\n<Query id=\"7\"/>\n</Request>\n");
  writeFile(work_ / "batch/d-good.xml", readFile(EXAMPLES / "messages/02-attribute-defaults.xml"));
  const Result result = run(plus(node(), {(work_ / "batch").string()}));
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err,
              HasSubstr((work_ / "batch/b-malformed.xml").string() + ":3: malformed XML"));
  EXPECT_THAT(result.err, HasSubstr((work_ / "batch/c-attribute.xml").string() +
                                    ":2: element <Query> has the attribute \"id\""));
  EXPECT_THAT(result.out, HasSubstr("<!-- out: " + (work_ / "batch/a-good.xml").string()));
  EXPECT_THAT(result.out, HasSubstr("<!-- out: " + (work_ / "batch/d-good.xml").string()));
  EXPECT_THAT(result.err, HasSubstr("4 messages: 2 out, 0 failure, 0 not sent, 2 bad input"));

  writeFile(work_ / "lines.jsonl", "{\"name\":\"R\",\"type\":\"name\"}\n{\"name\":\n");
  const Result json = run(plus(node(), {"--format", "json", (work_ / "lines.jsonl").string()}));
  EXPECT_EQ(json.status, 2);
  EXPECT_THAT(json.err, HasSubstr((work_ / "lines.jsonl").string() + ":2: malformed JSON"));
}

TEST_F(OstrelRun, BadConfigurationStopsBeforeAnyMessage) {
  writeFile(work_ / "typo.conf", "Server = 127.0.0.1\n# a comment\nSever = 127.0.0.1\n");
  // Each row has one fault and the text that must name it. The rows cover the file, the command
  // line, the password file, the module and the files that settings point to.
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {"unknown attribute in the file",
       plus(node(std::nullopt, work_ / "typo.conf"), {"examples/messages"}),
       (work_ / "typo.conf").string() + ":3: unknown attribute \"Sever\"; did you mean Server?"},
      {"unknown attribute on the command line",
       plus(node(), {"--set", "Colour=red", "examples/messages"}),
       "--set: unknown attribute \"Colour\"; the node has Server, Port, BindDN, Password, "
       "SearchbaseElement, FilterElement, SearchResultsRoot, Searchbase, Filter"},
      {"unreadable password file",
       {"--module", OSTREL_MODULE_FILE, "--password-file", (work_ / "nowhere").string(),
        "examples/messages"},
       (work_ / "nowhere").string() + ": cannot read the password file"},
      {"module without the export",
       {"--module", NOT_A_MODULE, "examples/messages"},
       "it does not export qvnGetMessageflowNodeFactory"},
      {"no module file",
       {"--module", (work_ / "none.so").string(), "examples/messages"},
       (work_ / "none.so").string()},
      {"an unknown scope", plus(node(), {"--set", "Scope=subtree", "examples/messages"}),
       "Scope = \"subtree\" is not a value the node knows; it takes sub, one, base, or nothing "
       "for the default"},
      {"an unknown encoding", plus(node(), {"--set", "TextEncoding=utf8", "examples/messages"}),
       "TextEncoding = \"utf8\" is not a value the node knows; it takes ISO-8859-1, UTF-8, or"},
      {"an unknown binary form", plus(node(), {"--set", "BinaryValues=hex", "--print-config"}),
       "BinaryValues = \"hex\" is not a value the node knows; it takes cut, base64, or"},
      {"an unknown bind method",
       plus(node(), {"--set", "BindMethod=kerberos", "examples/messages"}),
       "BindMethod = \"kerberos\" is not a value the node knows; it takes simple, EXTERNAL, "
       "GSSAPI,"},
      {"a client certificate that cannot be read",
       plus(node(),
            {"--set", "ClientCertificate=" + (work_ / "none.pem").string(), "examples/messages"}),
       "ClientCertificate = \"" + (work_ / "none.pem").string() + "\": cannot read the file"},
      {"trusted certificates that are a folder",
       plus(node(), {"--set", "CACertificates=" + work_.string(), "examples/messages"}),
       "CACertificates = \"" + work_.string() + "\": cannot read the file"},
  };
  // An empty standard output is part of each case: the message folder is given in nearly all rows,
  // so a run that had gone on would have written something.
  for (const auto &c : cases) {
    const Result result = run(c.arguments);
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
  }
}

// Each kind of attribute takes what its row of the node's table says, and nothing else gets
// past the start: the error names the attribute, where the value came from and what it takes.
TEST_F(OstrelRun, SettingsTakeOnlyWhatTheirKindTakes) {
  // For each attribute the words the error must use, values that are taken and values that are
  // not. The refused ones lie just past an edge or are near misses: 2147483648 is one above the
  // maximum, and 4294967297 would become 1 if it were cut to 32 bits.
  const struct {
    const char *attribute;
    std::string takes;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
  } kinds[] = {
      {"StartTLS", "0 or 1", {"0", "1", ""}, {"yes", "true", "on", "TRUE", "-1", "2", "01", " 1"}},
      {"IncludeDN", "0 or 1", {"1"}, {"true", "+1"}},
      {"KeepConnections",
       "a whole number from 0 (off) to 2147483647",
       {"0", "8", "+8", "-0", "2147483647"},
       {"lots", "8x", "-1", "2147483648", "1.5", "0x8"}},
      {"SizeLimit", "a whole number from 0 (off) to 2147483647", {"500"}, {"-5", "1e3"}},
      {"Timeout",
       "whole seconds from 0 (off) to 2147483647",
       {"0", "5", "007"},
       {"0.5", "0x2", "-1", "1.5", "2s", "4294967297", "00000000000005"}},
      {"MaxResultBytes",
       "a number of bytes from 0 (off) to 2147483647",
       {"10485760"},
       {"10MB", "-1", "1e6"}},
  };
  for (const auto &kind : kinds) {
    // Taken values are tried with --print-config, which checks the settings without a lookup.
    // StartTLS=1 passes here although this directory cannot serve it.
    for (const std::string &value : kind.accepted) {
      // The inner parentheses matter: they join "=" to a std::string first. The attribute is a
      // plain pointer, which cannot be added to a literal.
      const Result result =
          run(plus(node(), {"--set", kind.attribute + ("=" + value), "--print-config"}));
      EXPECT_EQ(result.status, 0) << kind.attribute << "=" << value << "\n" << result.err;
    }
    // Refused values are tried with real messages, so one that slipped through would show itself
    // as output.
    for (const std::string &value : kind.refused) {
      const Result result =
          run(plus(node(), {"--set", kind.attribute + ("=" + value), "examples/messages"}));
      EXPECT_EQ(result.status, 2) << kind.attribute << "=" << value;
      EXPECT_THAT(result.err, HasSubstr(std::string("ostrel-run: --set: ") + kind.attribute +
                                        " takes " + kind.takes + ", not \"" + value + "\"\n"));
      EXPECT_EQ(result.out, "") << kind.attribute << "=" << value;
    }
  }
  // From a file, the file and the line; texts as long as each keeps, and no more.
  writeFile(work_ / "typo.conf", "Server = 127.0.0.1\n\nStartTLS = yes\n");
  const Result fromFile = run(plus(node(std::nullopt, work_ / "typo.conf"), {"examples/messages"}));
  EXPECT_EQ(fromFile.status, 2);
  EXPECT_THAT(fromFile.err, HasSubstr((work_ / "typo.conf").string() +
                                      ":3: StartTLS takes 0 or 1, not \"yes\"\n"));
  // The greatest length that the node keeps of each text. Both sides of the edge are tried: for
  // Filter 127 characters are taken and 128 refused.
  const struct {
    const char *attribute;
    std::size_t keeps;
  } texts[] = {{"Filter", 127},
               {"FilterTemplate", 1023},
               {"SearchbaseTemplate", 1023},
               {"Attributes", 1023}};
  for (const auto &text : texts) {
    const std::string set = text.attribute + std::string("=");
    // A row of the letter a is no valid filter, but --print-config makes no search, so the length
    // is all that is judged.
    EXPECT_EQ(
        run(plus(node(), {"--set", set + std::string(text.keeps, 'a'), "--print-config"})).status,
        0)
        << text.attribute;
    const Result longer =
        run(plus(node(), {"--set", set + std::string(text.keeps + 1, 'a'), "--print-config"}));
    EXPECT_EQ(longer.status, 2) << text.attribute;
    // The message gives the length found and the length kept, here always one apart.
    EXPECT_THAT(longer.err,
                HasSubstr("--set: the value of " + std::string(text.attribute) + " has " +
                          std::to_string(text.keeps + 1) + " characters; the node keeps at most " +
                          std::to_string(text.keeps)));
  }
}

// A password file holds the password alone, on one line, and is small; anything else is
// refused without a word of what it holds.
TEST_F(OstrelRun, APasswordFileHoldsOneShortLine) {
  const std::string secret = directory->server().rootPassword();
  // The accepted rows hold the directory's real password, so their status 0 shows that the bind
  // succeeded and that exactly the right bytes were read. An empty says marks those rows.
  const struct {
    const char *what;
    std::string bytes;
    std::string says;  // empty: the password is taken
  } cases[] = {
      {"one line", secret + "\n", ""},
      {"no line break", secret, ""},
      {"a CR LF line break", secret + "\r\n", ""},
      {"two lines", secret + "\nsecond\n", "holds more than one line"},
      {"a line break within", secret + "\r" + secret, "holds more than one line"},
      {"an empty line behind", secret + "\n\n", "holds more than one line"},
      {"a NUL byte", secret + std::string(1, '\0') + "tail\n", "holds a NUL byte"},
      {"more than 4 KiB", secret + std::string(4097, 'x'), "holds more than 4096 bytes"},
  };
  for (const auto &c : cases) {
    // Overwrites the fixture's own password file, the one that node() without a password names, so
    // the same command line serves all rows.
    writeFile(work_ / "password", c.bytes);
    const Result result = run(plus(node(), {"examples/messages/02-attribute-defaults.xml"}));
    if (c.says.empty()) {
      EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
    } else {
      EXPECT_EQ(result.status, 2) << c.what;
      EXPECT_THAT(result.err,
                  HasSubstr((work_ / "password").string() + ": the password file " + c.says))
          << c.what;
    }
    EXPECT_THAT(result.err, Not(HasSubstr(secret))) << c.what;
    // The word behind the NUL byte is checked on its own: an error that quoted the rest of the
    // file would show it without showing the password.
    EXPECT_THAT(result.err, Not(HasSubstr("tail"))) << c.what;
  }
  // A device that never ends is read no further than the bound.
  std::vector<std::string> endless = node();
  // The last argument is the password file's path, by the order that moduleless() keeps.
  endless.back() = "/dev/zero";
  const Result zero = run(plus(endless, {"examples/messages"}));
  EXPECT_EQ(zero.status, 2);
  EXPECT_THAT(zero.err, HasSubstr("/dev/zero: the password file holds more than 4096 bytes"));
  // Standard input cannot hold both the password and the messages.
  std::vector<std::string> fromStandardInput = node();
  fromStandardInput.back() = "/dev/stdin";
  // No input at all and a lone dash both mean that messages come from standard input, so each has
  // to clash with a password read from there.
  for (const std::vector<std::string> &inputs :
       {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
    const Result result = run(plus(fromStandardInput, inputs));
    EXPECT_EQ(result.status, 2) << inputs.size();
    EXPECT_THAT(result.err, HasSubstr("/dev/stdin: the password file is standard input, which the "
                                      "messages come from"));
  }
}

TEST_F(OstrelRun, PrintsTheOptionsAfterTheNine) {
  // One option of each kind of value is set and the rest are left alone: set ones are printed as
  // settings, the others as comment lines with an empty value.
  const Result printed = run(plus(node(), {"--set", "Scope=one", "--set", "SizeLimit=5", "--set",
                                           "TextEncoding=UTF-8", "--print-config"}));
  EXPECT_EQ(printed.status, 0) << printed.err;
  // The text is one block, so the order of the options is checked too. It begins with Filter, the
  // last of the first nine; an option put among these has to be added here.
  EXPECT_THAT(printed.out,
              HasSubstr("\nFilter = (uid=jdoe)\n# KeepConnections =\n# Timeout =\nScope = one\n"
                        "# Attributes =\nSizeLimit = 5\n# FilterTemplate =\n"
                        "# SearchbaseTemplate =\nTextEncoding = UTF-8\n# BinaryValues =\n"
                        "# IncludeDN =\n# MaxResultBytes =\n# StartTLS =\n"));
}

TEST_F(OstrelRun, ThePasswordIsNeverShown) {
  // A string that could not turn up in the output by chance, so finding it means that the password
  // was shown.
  const std::string secret = "Zq7-unique-Password-4e1b";
  writeFile(work_ / "secret.conf", "Password = " + secret + "\n");
  // With the attribute's name misspelt the runner cannot know that the value is a password, and
  // its error still must not quote it.
  writeFile(work_ / "typo.conf", "Pasword = " + secret + "\n");
  // Each row brings the secret in by another way: as the password, in a setting, as a bare
  // argument or from a file. In the last row the password file is itself read as the
  // configuration, so that the secret stands where an attribute's name belongs.
  const std::pair<std::vector<std::string>, int> runs[] = {
      {plus(node(secret), {"--print-config"}), 0},
      {plus(node(secret), {"examples/messages"}), 1},
      {plus(node(secret), {"--format", "json", (work_ / "none.json").string()}), 2},
      {plus(node(secret), {"--set", "Pasword=" + secret, "examples/messages"}), 2},
      {plus(node(), {"--set", "Password=" + secret, "examples/messages"}), 2},
      {plus(node(), {"--set", secret, "examples/messages"}), 2},
      {plus(node(std::nullopt, work_ / "secret.conf"), {"examples/messages"}), 2},
      {plus(node(std::nullopt, work_ / "typo.conf"), {"examples/messages"}), 2},
      {plus(node(secret + " = x", work_ / "other-password"), {"examples/messages"}), 2},
  };
  for (const auto &[arguments, status] : runs) {
    const Result result = run(arguments);
    const std::string &what = arguments[arguments.size() - 2];
    EXPECT_EQ(result.status, status) << what << "\n" << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr(secret))) << what;
    EXPECT_THAT(result.err, Not(HasSubstr(secret))) << what;
  }
  // The directory's own password, given through the environment, is neither shown nor lost.
  setenv("OSTREL_PASSWORD", directory->server().rootPassword().c_str(), 1);
  std::vector<std::string> fromEnvironment = node();
  // Cuts off the option and its path, which moduleless() puts last, so that the environment is the
  // one source left.
  fromEnvironment.resize(fromEnvironment.size() - 2);  // no --password-file
  const Result printed = run(plus(fromEnvironment, {"--print-config"}));
  const Result ran = run(plus(fromEnvironment, {"examples/messages"}));
  unsetenv("OSTREL_PASSWORD");
  // The password appears as a comment line, so a printed configuration that is read back sets no
  // password.
  EXPECT_THAT(printed.out, HasSubstr("\n# Password = (redacted; "));
  EXPECT_EQ(ran.status, 0) << ran.err;
  // Both runs are held against the real password: the one that prints the settings and the one
  // that binds with them.
  for (const Result *result : {&printed, &ran}) {
    EXPECT_THAT(result->out, Not(HasSubstr(directory->server().rootPassword())));
    EXPECT_THAT(result->err, Not(HasSubstr(directory->server().rootPassword())));
  }
}

TEST_F(OstrelRun, EscapedNamesAndCharactersComeBackAsTheyWent) {
  // Names that XML cannot write as a tag, and an empty one, go into the name attribute of the
  // element "_". With escaped="true" the texts use backslash escapes. The output is searched for
  // this very block, so its indentation has to be the writer's own.
  const std::string children =
      "  <_ name=\"userCertificate;binary\">cert</_>\n"
      "  <_ name=\"2.5.4.3\">John</_>\n"
      "  <_ name=\"\"/>\n"
      "  <_ name=\"a;b\\u0007\" escaped=\"true\">\\uD800 \\uFFFE \\\\ \\u0001</_>\n"
      "  <f>&lt;&amp;&gt;&#13;\xc3\xa9</f>\n";
  writeFile(work_ / "odd.xml", "<Request>\n" + children + "</Request>\n");
  const Result xml = run(plus(node(), {(work_ / "odd.xml").string()}));
  EXPECT_EQ(xml.status, 0) << xml.err;
  EXPECT_THAT(xml.out, HasSubstr(children));

  // The same message in the exact form, and back from it to XML.
  const Result json = run(plus(node(), {"--output-format", "json", (work_ / "odd.xml").string()}));
  // The value comes as an array of code units because it holds a lone surrogate. D800 is 55296 and
  // FFFE is 65534; 92 is the one backslash that the doubled one stands for, and 32 is the space
  // between them.
  EXPECT_THAT(json.out, HasSubstr(R"("name":"a;b\u0007","type":"name-value",)"
                                  R"("value":[55296,32,65534,32,92,32,1])"));
  // Takes the message out of the line around it. The key with its quotes and colon is 10
  // characters long, and the last closing brace belongs to the outer object, so the cut ends
  // before it.
  const std::string message = json.out.substr(json.out.find("\"message\":") + 10);
  writeFile(work_ / "odd.json", message.substr(0, message.rfind('}')));
  const Result back = run(
      plus(node(), {"--format", "json", "--output-format", "xml", (work_ / "odd.json").string()}));
  // The way from XML to JSON and back has to keep the names and code units, down to the same text
  // as at the start.
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_THAT(back.out, HasSubstr(children));
}

// The example message that leaves on "out", as JSON: it runs beside every hostile input.
const char *const GOOD_JSON =
    R"({"name":"Request","type":"name","children":[{"name":"Order","type":"name"}]})";

// Puts all the openings before all the closings: a depth of 3 with <a> gives three opening tags
// and then three closing ones, so the text is well formed at any depth.
std::string nested(const std::string &open, const std::string &close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Counts the places where the text occurs. The search goes on one character after each find, so
// overlapping places would be counted too; the marks looked for here cannot overlap.
std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each hostile input is that message's error: the exit status says so, the good messages
// beside it still leave on "out", the summary comes, and nothing else is written.
TEST_F(OstrelRun, NoHostileInputEndsTheBatch) {
  const std::string goodXml = "examples/messages/02-attribute-defaults.xml";
  // The good message lies outside the folder of hostile inputs, so that the number of files in
  // that folder can be checked at the end.
  const std::string goodJson = (work_ / "good.json").string();
  writeFile(goodJson, GOOD_JSON);
  const auto file = [&](const std::string &name, const std::string &text) {
    writeFile(work_ / "in" / name, text);
    return (work_ / "in" / name).string();
  };
  // The number begins at the twentieth character of the line, which is the column that the error
  // has to name.
  const std::string overflow = file("overflow.json", R"({"name":"R","type":1e400})");
  // Deep enough that a reader which called itself for each level, without a bound, could run out
  // of stack. The runner gives up after 256 levels.
  const std::string deepJson =
      file("deep.json", nested(R"({"name":"a","type":"name","children":[)", "]}", 20000));
  const std::string deepXml = file("deep.xml", nested("<a>", "</a>", 20000));
  // 5007 bytes with its two tags, so it is above the limit of 4096 that its row sets, and far
  // below the default one.
  const std::string large = file("large.xml", "<R>" + std::string(5000, 'x') + "</R>");
  // The long line stands between two good ones. The third message must still be read, so the
  // reader has to find the end of a line that it refused.
  const std::string lines =
      file("batch.jsonl", std::string(GOOD_JSON) + "\n" + R"({"name":"R","type":"name","value":")" +
                              std::string(5000, 'x') + "\"}\n" + GOOD_JSON + "\n");
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string says;
    std::string summary;
  } cases[] = {
      {"number beyond a double",
       {"--format", "json", overflow, goodJson},
       overflow + ":1: malformed JSON: a number too large for a double, at column 20",
       "2 messages: 1 out, 0 failure, 0 not sent, 1 bad input"},
      {"the same on four threads",
       {"--format", "json", "--threads", "4", overflow, goodJson, overflow, goodJson},
       overflow + ":1: malformed JSON: a number too large for a double, at column 20",
       "4 messages: 2 out, 0 failure, 0 not sent, 2 bad input"},
      {"JSON 20,000 deep",
       {"--format", "json", "--threads", "2", deepJson, goodJson},
       deepJson + ": elements nested more than 256 deep",
       "2 messages: 1 out, 0 failure, 0 not sent, 1 bad input"},
      {"XML 20,000 deep",
       {deepXml, goodXml},
       deepXml + ":1: elements nested more than 256 deep",
       "2 messages: 1 out, 0 failure, 0 not sent, 1 bad input"},
      {"endless input",
       {"--threads", "2", "/dev/zero", goodXml},
       "/dev/zero: the message holds more than 67108864 bytes (--max-message-bytes)",
       "2 messages: 1 out, 0 failure, 0 not sent, 1 bad input"},
      {"a file above the limit",
       {"--max-message-bytes", "4096", large, goodXml},
       large + ": the message holds more than 4096 bytes",
       "2 messages: 1 out, 0 failure, 0 not sent, 1 bad input"},
      {"a JSON line above the limit",
       {"--format", "json", "--max-message-bytes", "4096", lines},
       lines + ":2: the message holds more than 4096 bytes",
       "3 messages: 2 out, 0 failure, 0 not sent, 1 bad input"},
  };
  for (const auto &c : cases) {
    const Result result = run(plus(node(), c.arguments));
    EXPECT_EQ(result.status, 2) << c.what << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what;
    EXPECT_THAT(result.err, HasSubstr(c.summary)) << c.what << "\n" << result.err;
    // Reads the expected number of messages on "out" from the summary text: the character after
    // the first colon and space. This works while the number has one digit.
    const std::size_t outs = c.summary[c.summary.find(": ") + 2] - '0';
    // A message leaves in the form it came in, as XML behind a comment or as a line of JSON, so
    // the marks of both forms are added up.
    EXPECT_EQ(count(result.out, "<!-- out: ") + count(result.out, R"({"terminal":"out")"), outs)
        << c.what;
    // Counts the marks whatever their terminal. Being equal to the number above, it shows that no
    // message left on any other terminal.
    EXPECT_EQ(count(result.out, "<!--") + count(result.out, R"({"terminal")"), outs) << c.what;
  }
  // The five files are those made by the lambda above.
  EXPECT_EQ(filesIn(work_ / "in").size(), 5u);  // nothing written beside the inputs
}

TEST_F(OstrelRun, OutputThatCannotBeWrittenIsAnError) {
  // A write to /dev/full fails for lack of space, as on a full disk. The message still counts as
  // out, for it left the node, and is counted again as not written.
  const Result full =
      run(plus(node(), {"examples/messages/02-attribute-defaults.xml"}), OSTREL_RUN, "/dev/full");
  EXPECT_EQ(full.status, 3) << full.err;
  EXPECT_THAT(full.err, HasSubstr("standard output: No space left on device"));
  EXPECT_THAT(full.err, HasSubstr("1 message: 1 out, 0 failure, 0 not sent, 0 bad input, "
                                  "1 not written"));
  // The shell takes the first argument after its script as $0 and the rest as $@, closes standard
  // output and replaces itself with the runner, so the status is the runner's own.
  const Result closed = run(plus({"-c", "exec \"$0\" \"$@\" >&-", OSTREL_RUN},
                                 plus(node(), {"examples/messages/02-attribute-defaults.xml"})),
                            "/bin/sh");
  EXPECT_EQ(closed.status, 3) << closed.err;
  EXPECT_THAT(closed.err, HasSubstr("standard output: Bad file descriptor"));

  // An output folder where the inputs are is refused before any message runs.
  writeFile(work_ / "msgs/a.xml", readFile(EXAMPLES / "messages/02-attribute-defaults.xml"));
  // The same folder is input and output. Writing there could replace the messages being read, so
  // the run is refused as a usage error, status 2.
  const Result refused =
      run(plus(node(), {"--out-dir", (work_ / "msgs").string(), (work_ / "msgs").string()}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err,
              HasSubstr("--out-dir " + (work_ / "msgs").string() + ": the folder holds the input"));
  EXPECT_THAT(refused.err, Not(HasSubstr("Message propagated")));
  // The folder holds the one input with its old content: nothing was added and nothing replaced.
  EXPECT_EQ(filesIn(work_ / "msgs"),
            (std::map<std::string, std::string>{
                {"a.xml", readFile(EXAMPLES / "messages/02-attribute-defaults.xml")}}));
}

// Used to make a filled filter too long: each * of the message is escaped to three characters, so
// 200 of them fill 600. With the text around it one part has 605 characters, and seven parts in
// their frame 4238, above the 4095 allowed. The template itself stays short enough to be accepted.
std::string repeated(const std::string &text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(OstrelRun, ExplainSaysWhyEachMessageFailed) {
  const std::string secret = "Zq7-unique-Password-4e1b";
  // Writes a message with the given content inside its Query element and returns the path, so a
  // row of the table can make its file on the spot.
  const auto message = [&](const std::string &name, const std::string &query) {
    writeFile(work_ / name, "<Request><Query>" + query + "</Query></Request>\n");
    return (work_ / name).string();
  };
  // An empty Query names neither a base nor a filter, so the node uses the values of its
  // attributes.
  const std::string plain = message("plain.xml", "");
  const std::string url = "ldap://127.0.0.1:" + std::to_string(directory->server().port());
  // Each row makes one step of the lookup fail: connecting, TLS, the bind, the search or the
  // filling of a template. The text expected holds the step, the name and number of the error and
  // the server's URL.
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {"wrong password", plus(node(secret), {"--explain", plain}),
       "plain.xml: failure: bind: invalidCredentials (49) at " + url},
      {"no such base",
       plus(node(),
            {"--explain", message("base.xml", "<Base>ou=nowhere,dc=example,dc=com</Base>")}),
       "base.xml: failure: search: noSuchObject (32) at " + url},
      {"closed port", plus(node(), {"--set", "Port=1", "--explain", plain}),
       "plain.xml: failure: connect: Can't contact LDAP server (-1) at ldap://127.0.0.1:1"},
      {"invalid filter",
       plus(node(), {"--explain", message("filter.xml", "<Filter>(uid=jdoe</Filter>")}),
       "filter.xml: failure: search: Bad search filter (-7) at " + url},
      // The repeat takes the node's options where they change the directory work.
      {"StartTLS without TLS at the server",
       plus(node(), {"--set", "StartTLS=1", "--explain", plain}),
       "plain.xml: failure: tls: protocolError (2) at " + url + ": unsupported extended operation"},
      // A SASL bind is repeated as a SASL bind: a simple bind without a DN would be anonymous
      // and pass where the node's failed.
      {"EXTERNAL without a certificate",
       plus(node(), {"--set", "BindMethod=EXTERNAL", "--explain", plain}),
       "plain.xml: failure: bind: Unknown authentication method (-6) at " + url +
           ": SASL(-4): no mechanism available:"},
      {"closed port within a time-out",
       plus(node(), {"--set", "Port=1", "--set", "Timeout=5", "--explain", plain}),
       "plain.xml: failure: connect: Connect error (-11) at ldap://127.0.0.1:1"},
      {"the port applied to each server of a list that names none",
       plus(node(secret), {"--set", "Server=ldap://127.0.0.1:1 127.0.0.1", "--explain", plain}),
       "plain.xml: failure: bind: invalidCredentials (49) at ldap://127.0.0.1:1 " + url},
      {"SizeLimit below the result's size",
       plus(node(), {"--set", "SizeLimit=1", "--explain",
                     message("people.xml", "<Filter>(objectClass=inetOrgPerson)</Filter>")}),
       "people.xml: failure: search: SizeLimit (4) at " + url},
      {"a base in UTF-8",
       plus(node(), {"--set", "TextEncoding=UTF-8", "--explain",
                     message("utf8.xml", "<Base>ou=\u00dcbrige,dc=example,dc=com</Base>")}),
       "utf8.xml: failure: search: noSuchObject (32) at " + url},
      // Templates are filled as the node fills them, before any directory work.
      {"a placeholder that names no element",
       plus(node(), {"--set", "FilterTemplate=(uid={Request.Missing})", "--explain", plain}),
       "plain.xml: failure: template: FilterTemplate: placeholder {Request.Missing} names no "
       "element; the node made no search"},
      {"a filled search base that the directory does not hold",
       plus(node(), {"--set", "SearchbaseTemplate=ou={Request.Query.Unit},dc=example,dc=com",
                     "--set", "FilterTemplate=(uid={Request.Query.User})", "--explain",
                     message("unit.xml", "<Unit>no,where</Unit><User>j*</User>")}),
       "unit.xml: failure: search: noSuchObject (32) at " + url +
           " (filled search base "
           "\"ou=no\\,where,dc=example,dc=com\", filter \"(uid=j\\2a)\")"},
      {"a filled text with a character that cannot be sent",
       plus(node(), {"--set", "FilterTemplate=(cn={Request.Query.Name})", "--explain",
                     message("name.xml", "<Name>\u5c71\u7530</Name>")}),
       "name.xml: failure: template: FilterTemplate: the filled text holds a character that its "
       "TextEncoding cannot send (TextEncoding UTF-8 sends it); the node made no search"},
      {"a filled text too long",
       plus(node(),
            {"--set", "FilterTemplate=(|" + repeated("(cn={Request.Query.Long})", 7) + ")",
             "--explain", message("long.xml", "<Long>" + std::string(200, '*') + "</Long>")}),
       "long.xml: failure: template: FilterTemplate: the filled text is longer than 4095 "
       "characters; the node made no search"},
      // The element path is walked as the node walks it: "Café" names the element.
      {"a path beyond ASCII",
       plus(node(), {"--set", "SearchbaseElement=Request.Caf\u00e9", "--explain",
                     (writeFile(work_ / "cafe.xml",
                                "<Request><Caf\u00e9>ou=nowhere,dc=example,dc=com</Caf\u00e9>"
                                "</Request>\n"),
                      (work_ / "cafe.xml").string())}),
       "cafe.xml: failure: search: noSuchObject (32) at " + url},
      {"MaxResultBytes below an answer's size",
       plus(node(), {"--set", "MaxResultBytes=10", "--explain", plain}),
       "plain.xml: failure: bind: Can't contact LDAP server (-1) at " + url +
           "; an answer may have passed "
           "MaxResultBytes (10), which the node's connection does not take in"},
  };
  for (const auto &c : cases) {
    const Result result = run(c.arguments);
    // Each of these is a failed message and not a wrong command line, so the status is 1 and not
    // 2.
    EXPECT_EQ(result.status, 1) << c.what << "\n" << result.err;
    // The line break belongs to what is looked for: nothing may follow the expected reason on its
    // line.
    EXPECT_THAT(result.err, HasSubstr(c.says + "\n")) << c.what;
    // The wrong password and the directory's own are both looked for, because the repeated lookup
    // binds with whichever the row gave.
    for (const std::string &password : {secret, directory->server().rootPassword()}) {
      EXPECT_THAT(result.out, Not(HasSubstr(password))) << c.what;
      EXPECT_THAT(result.err, Not(HasSubstr(password))) << c.what;
    }
  }
  // Without the option no lookup is repeated: the summary groups the failures by the reason
  // the node gave, and the message written is the one the flow's settings give.
  const Result quiet = run(plus(node(secret), {plain, plain}));
  EXPECT_THAT(quiet.err, Not(HasSubstr("plain.xml: failure:")));
  // Both messages failed for the same reason, so one line stands for them with the number 2, and
  // it begins on a line of its own.
  EXPECT_THAT(quiet.err,
              HasSubstr("\nostrel-run: 2 failure: bind: invalidCredentials (49) at " + url + "\n"));
  // The runner learns the reason from an element that the node added to the message; that element
  // must not be in what it writes.
  EXPECT_THAT(quiet.out, Not(HasSubstr("Failure")));
}

// --explain repeats a search within the node's bounds: past SizeLimit or MaxResultBytes it
// gives the result up where the node does, on a server that would send entries without end,
// and a template that fills a search the directory answers leaves the message on "out".
TEST_F(OstrelRun, ExplainStopsWhereTheNodeStops) {
  writeFile(work_ / "plain.xml", "<Request><Query><User>jdoe</User></Query></Request>\n");
  const std::string plain = (work_ / "plain.xml").string();
  // Each row sets one bound, as an argument to --set, and expects the search to be reported as
  // having passed it.
  const struct {
    const char *what, *bound;
    std::string says;
  } cases[] = {
      {"SizeLimit", "SizeLimit=5", "plain.xml: failure: search: SizeLimit (4) at ldap://"},
      {"MaxResultBytes", "MaxResultBytes=100000",
       "plain.xml: failure: search: MaxResultBytes (4) at ldap://"},
  };
  for (const auto &c : cases) {
    // A new server for each row, so that the watchdog asked below has seen this row's connections
    // and no others.
    testbed::FakeScript script(testbed::Behaviour::EndlessEntries);
    testbed::FakeDirectory endless(script);
    // The Port given here comes after the one from node(), and the later setting counts, so the
    // lookup goes to the endless server.
    const Result result = run(plus(node(), {"--set", "Port=" + std::to_string(endless.port()),
                                            "--set", c.bound, "--explain", plain}));
    EXPECT_EQ(result.status, 1) << c.what << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what;
    // The server sends entries for as long as they are taken, and its watchdog tells when that
    // went on too long. A repeat that ignored the bound would be caught here even if its message
    // were right.
    EXPECT_FALSE(endless.watchdogFired()) << c.what << ": the repeat read past the node's bound";
  }
  // The counterpart on the real directory: the filled filter finds its entry, so there is no
  // failure to explain and the line must be missing.
  const Result found =
      run(plus(node(), {"--set", "FilterTemplate=(uid={Request.Query.User})", "--explain", plain}));
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("<Value>jdoe</Value>"));
  EXPECT_THAT(found.err, Not(HasSubstr("failure:")));
}

// What the node takes otherwise than it was given is told, and the run goes on.
TEST_F(OstrelRun, SurprisesAreWarnedOf) {
  // The example configuration with a byte-order mark in front. If the mark were taken as part of
  // the first line, that line would not be understood.
  writeFile(work_ / "bom.conf", "\xEF\xBB\xBF" + readFile(EXAMPLES / "node.conf"));
  // The filter has 5 + 300 + 1 = 306 characters. Its first 255 lack the closing parenthesis, so
  // the search fails, and the warning is what explains the status 1.
  writeFile(work_ / "long.xml", "<Request><Query><Filter>(uid=" + std::string(300, 'x') +
                                    ")</Filter></Query></Request>\n");
  const std::string defaults = "examples/messages/02-attribute-defaults.xml";
  // Written out in full, because moduleless() puts a password file into each command line it
  // makes.
  const std::vector<std::string> passwordless = {
      "--module", OSTREL_MODULE_FILE,
      "--config", (EXAMPLES / "node.conf").string(),
      "--set",    "Port=" + std::to_string(directory->server().port())};
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    std::string says;
    // A text that must be missing from standard error; empty in the rows that have none to rule
    // out. It lets a row show that a warning is silent where it does not apply.
    std::string never = {};
  } cases[] = {
      {"a byte-order mark", plus(node(std::nullopt, work_ / "bom.conf"), {"examples/messages"}), 0,
       "5 messages: 5 out"},
      {"a Port that is no number",
       plus(node(), {"--set", "Port=abc", "examples/messages/02-attribute-defaults.xml"}), 1,
       "warning: --set: Port \"abc\" is no port number (1 to 65535); the node reads it as 0"},
      {"a filter longer than the node takes", plus(node(), {(work_ / "long.xml").string()}), 1,
       "long.xml: warning: the value at the FilterElement path has 306 characters; the node "
       "takes its first 255"},
      {"a filter beyond ISO 8859-1", plus(node(), {"--set", "Filter=(cn=\u0141ukasz)", defaults}),
       1,
       "warning: --set: the value of Filter holds characters beyond ISO 8859-1; the node cuts it "
       "before the first of them"},
      {"the same filter in UTF-8",
       plus(node(), {"--set", "TextEncoding=UTF-8", "--set", "Filter=(cn=\u0141ukasz)", defaults}),
       0, "1 message: 1 out", "beyond ISO 8859-1"},
      // A SASL bind sends neither the DN nor a password.
      {"a BindDN without a password", plus(passwordless, {defaults}), 1,
       "BindDN is set but the password is empty"},
      {"a BindDN without a password for a SASL bind",
       plus(passwordless, {"--set", "BindMethod=EXTERNAL", defaults}), 1, "1 message: 0 out",
       "password is empty"},
  };
  // A warning does not change the status by itself: each row states how its message left, 0 or 1,
  // and none expects the 2 of a refused setting.
  for (const auto &c : cases) {
    const Result result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what;
    if (!c.never.empty()) {
      EXPECT_THAT(result.err, Not(HasSubstr(c.never))) << c.what;
    }
  }
}

TEST_F(OstrelRun, VersionIsTheProjects) {
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("ostrel-run ") + OSTREL_VERSION + "\n");
}

// Plain JSON in, and out with the entries as arrays: a jq path such as
// .message.Directory.Entry[].mail[] reaches the values.
TEST_F(OstrelRun, PlainJsonGivesEntriesAsArraysOfValues) {
  writeFile(work_ / "people.jsonl",
            "{\"Query\": {\"Filter\": \"(uid=jdoe)\"}, \"Seq\": 1}\n"
            "{\"Query\": {\"Filter\": \"(|(uid=jdoe)(uid=asmith))\"}, \"Seq\": 2}\n"
            "{\"Query\": {\"Filter\": \"(uid=nobody)\"}, \"Seq\": 3}\n");
  // The entries are sent to an element Directory beside the message's own content, and IncludeDN
  // gives each entry its DN as a member.
  const Result result =
      run(plus(node(), {"--format", "plain", "--set", "SearchResultsRoot=Root.Directory", "--set",
                        "IncludeDN=1", (work_ / "people.jsonl").string()}));
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::vector<std::string>> mails;
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json output = nlohmann::json::parse(line);
    EXPECT_EQ(output["terminal"], "out");
    std::vector<std::string> found;
    // The third search finds no one, and Entry is looked up all the same. Since output is const,
    // operator[] needs the key to be there, so this counts on an empty list being written and not
    // left out.
    for (const nlohmann::json &entry : output["message"]["Directory"]["Entry"])
      for (const nlohmann::json &mail : entry["mail"]) found.push_back(mail);
    mails.push_back(found);
    // The message was added just before, so the size is the number of its input line. It is
    // compared as text: the number 1 went in and the string "1" comes out.
    EXPECT_EQ(output["message"]["Seq"], std::to_string(mails.size())) << line;
  }
  EXPECT_EQ(
      mails,
      (std::vector<std::vector<std::string>>{
          {"john.doe@example.com"}, {"john.doe@example.com", "alice.smith@example.com"}, {}}));
  EXPECT_THAT(result.out, HasSubstr("\"DN\":\"uid=jdoe,ou=people,dc=example,dc=com\""));

  // Written plain, read plain: the same message comes back, and the node adds its entries
  // again beside the first ones.
  writeFile(work_ / "again.json",
            result.out.substr(result.out.find("\"message\":") + 10,
                              result.out.find('\n') - result.out.find("\"message\":") - 11));
  // again.json is the first line of the output without the object around its message. It is read
  // as plain JSON but written in the exact form, where each entry is an element that can be
  // counted by name.
  const Result again = run(plus(node(), {"--format", "plain", "--output-format", "json", "--set",
                                         "SearchResultsRoot=Root.Directory", "--set", "IncludeDN=1",
                                         (work_ / "again.json").string()}));
  EXPECT_EQ(again.status, 0) << again.err;
  // One entry came in with the message and one was found by this run. A reader that took the array
  // for something else than one element per entry would change the number.
  EXPECT_EQ(count(again.out, R"("name":"Entry")"), 2u) << again.out;

  // What plain JSON cannot hold is refused with the way out, and counted as not written.
  writeFile(work_ / "mixed.xml", "<Request>text<Query/>more</Request>\n");
  // Text and elements side by side have an order that plain JSON has no place for. The node has
  // done its work by then, so this is a failure to write, status 3, and not a bad input.
  const Result refused =
      run(plus(node(), {"--output-format", "plain", (work_ / "mixed.xml").string()}));
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("plain JSON cannot hold message."));
  EXPECT_THAT(refused.err, HasSubstr("(--output-format json)"));
}

TEST_F(OstrelRun, StatsTellTheRateAndTheTimesInTheNodePerTerminal) {
  const Result result = run(plus(node(), {"--stats", "examples/messages"}));
  EXPECT_EQ(result.status, 0) << result.err;
  // The shape, not the times: each line with its labels in order and a unit after each time.
  std::istringstream lines(result.err.substr(result.err.find("5 messages: 5 out")));
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  // Six lines from the summary on: the summary, the log entries counted, the rate, one line for
  // each of the two terminals, and the answers. The lines are used by their index below, so a
  // wrong number has to stop the test here.
  ASSERT_EQ(shown.size(), 6u) << result.err;
  EXPECT_EQ(shown[1], "ostrel-run: 5 times: log information 976 (Ostrel): Message propagated");
  // With the line of the log entries gone, index 1 is the rate and the terminals follow it.
  shown.erase(shown.begin() + 1);
  EXPECT_THAT(shown[1], ::testing::MatchesRegex("ostrel-run: stats: [0-9.]+ messages/s"));
  // A number, a space and a unit that ends in s, such as ms. Spaces and commas are shut out so
  // that the pattern cannot run on into the next time.
  const std::string time = "[0-9.]+ [^ ,]*s";
  EXPECT_THAT(shown[2],
              ::testing::MatchesRegex("ostrel-run: stats: out, 5 messages in the node: "
                                      "p50 " +
                                      time + ", p90 " + time + ", p99 " + time + ", max " + time));
  EXPECT_EQ(shown[3], "ostrel-run: stats: failure, 0 messages");
  EXPECT_EQ(shown[4], "ostrel-run: stats: answers: 5 searched, 0 from kept answers");
}

// With SIGPIPE ignored, as in many a pipeline, a closed output ends the work: fewer binds
// reach the directory than there are messages.
TEST_F(OstrelRun, AClosedOutputStopsTheWork) {
  const int messages = 100;
  // Starting at 1000 gives all names the same width. The messages are alike and each finds no
  // entry, so the work for each of them is the same.
  for (int n = 0; n < messages; ++n)
    writeFile(work_ / "batch" / ("m" + std::to_string(1000 + n) + ".xml"), batchMessage(1));
  const long before = bindsAnswered();
  ASSERT_GE(before, 0);
  const fs::path status = work_ / "status";
  // The ignored signal is inherited, so the runner gets an error from its write instead of being
  // killed. head closes the pipe after 10 bytes. A pipeline returns the status of its last
  // command, which is head's, so the runner's own is put into a file.
  const Result result = run(plus({"-c",
                                  "trap '' PIPE; { \"$0\" \"$@\"; echo $? > " + status.string() +
                                      "; } | head -c 10 > /dev/null",
                                  OSTREL_RUN},
                                 plus(node(), {(work_ / "batch").string()})),
                            "/bin/sh");
  const long binds = bindsAnswered() - before;
  EXPECT_EQ(readFile(status), "3\n") << result.err;
  // Some messages may run before a write fails, so no exact number can be asked for; all 100 would
  // mean that the closed output was not noticed.
  EXPECT_LT(binds, messages) << result.err;
  EXPECT_THAT(result.err, HasSubstr("standard output: Broken pipe; no further message is run"));
  // How many were not written and how many not run depends on timing, so the pattern asks for the
  // two counts without their values.
  EXPECT_THAT(result.err, ::testing::ContainsRegex(" not written, [0-9]+ not run ")) << result.err;
}

// --verbose tells more of what ran and makes no lookup of its own; --explain repeats the
// lookup of each failed message.
TEST_F(OstrelRun, VerboseSaysMoreWhereExplainLooksAgain) {
  const std::string message = "examples/messages/01-query-in-message.xml";
  const struct {
    const char *what;
    const char *option;
    // Binds for each message: the node's own, and with --explain one more for the repeated lookup.
    long bindsEach;
    std::string says;
  } cases[] = {
      {"verbose", "-v", 1,
       message + ": ran: search base \"ou=people,dc=example,dc=com\" (SearchbaseElement), "
                 "filter \"(uid=asmith)\" (FilterElement); "},
      {"explain", "--explain", 2, message + ": failure: bind: invalidCredentials (49) at ldap://"},
  };
  for (const auto &c : cases) {
    const long before = bindsAnswered();
    const Result result = run(plus(node("wrong"), {c.option, message, message}));
    EXPECT_EQ(result.status, 1) << c.what << "\n" << result.err;
    // The message is given twice, so -v has to cost two binds and --explain four. Binds refused
    // for the wrong password are counted by the server as well, which is why the failing case can
    // be measured.
    EXPECT_EQ(bindsAnswered() - before, 2 * c.bindsEach) << c.what;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what;
  }
}

// With kept answers, -v tells which message was answered from one and --stats counts both
// kinds, by the searches the node asked libldap for; a filled template shows as filled.
TEST_F(OstrelRun, KeptAnswersAreToldApartFromSearches) {
  const std::string message = "examples/messages/01-query-in-message.xml";
  // The template puts the message's whole filter text in the place of a uid, with its parentheses
  // escaped. No entry has such a uid, so the search finds nothing, and CacheMissSeconds keeps that
  // empty answer for the second, equal message.
  const Result result = run(plus(
      node(), {"--set", "CacheMissSeconds=60", "--set",
               "FilterTemplate=(uid={Request.Query.Filter})", "-v", "--stats", message, message}));
  // A search without a result is no failure: both messages leave on "out".
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr(": ran: search base \"ou=people,dc=example,dc=com\" "
                                    "(SearchbaseElement), filter \"(uid=\\28uid=asmith\\29)\" "
                                    "(FilterTemplate); "));
  EXPECT_THAT(result.err, HasSubstr(" in the node, left on out, answered from a kept answer\n"));
  EXPECT_THAT(result.err, HasSubstr("stats: answers: 1 searched, 1 from kept answers\n"));
}

// A message of a folder is named by the folder's path and its own name, one separator
// between them however the folder was given; in the comment before it, no two dashes meet.
TEST_F(OstrelRun, AFolderMessageIsNamedByItsPathInACommentWithoutTwoDashes) {
  writeFile(work_ / "dashes/a--b---c.xml", readFile(EXAMPLES / "messages/01-query-in-message.xml"));
  // The same folder without and with a separator at its end. The label has to come out the same
  // both times.
  for (const std::string folder : {"dashes", "dashes/"}) {
    const Result result = run(plus(node(), {(work_ / folder).string()}));
    EXPECT_EQ(result.status, 0) << result.err;
    // XML does not allow two dashes in a row within a comment, so a space goes between each pair:
    // two dashes become "- -" and three "- - -". The file's name on disk stays as it was.
    EXPECT_THAT(result.out, HasSubstr("<!-- out: " + (work_ / "dashes/a- -b- - -c.xml").string() +
                                      " -->\n<Root>"));
    EXPECT_THAT(result.err, Not(HasSubstr("dashes//")));
  }
}

// The entry "Message propagated", told with -v, stands after the message it tells of.
TEST_F(OstrelRun, TheLogEntryFollowsItsMessage) {
  const std::string message = "examples/messages/02-attribute-defaults.xml";
  // The shell joins standard error to standard output, so both land in one file in the order of
  // writing. Read from two files, their order could not be compared.
  const Result result = run(
      plus({"-c", "exec \"$0\" \"$@\" 2>&1", OSTREL_RUN}, plus(node(), {"-v", message, message})),
      "/bin/sh");
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string comment = "<!-- out: " + message + " -->";
  const std::string entry = "ostrel-run: " + message +
                            ": log information 976 (Ostrel): Message "
                            "propagated\n";
  // Three places in the joined text: the first message's comment, a log entry, and the second
  // message's comment. The entry has to lie between the two comments.
  const std::size_t first = result.out.find(comment);
  const std::size_t logged = result.out.find(entry);
  const std::size_t second = result.out.find(comment, first + 1);
  EXPECT_LT(first, logged) << result.out;
  EXPECT_LT(logged, second) << result.out;
}

// What the runner says of a run: each case an input, the exit status and a line it must
// print (on standard error, or standard output where `out` says), and one it must not.
TEST_F(OstrelRun, TheRunnerSaysWhatHappened) {
  writeFile(work_ / "scope.conf", "Server = 127.0.0.1\nScope = subtree\n");
  // Two letters are exchanged in the attribute's name, to see that the hint still finds the one
  // that was meant.
  writeFile(work_ / "typo.conf", "Fitler = (uid=jdoe)\n");
  // Shaped like the XML message with Request as a member, whereas plain JSON starts with what is
  // inside the root. The configured path therefore finds nothing, and the attribute's filter is
  // used.
  writeFile(work_ / "like-xml.json", "{\"Request\": {\"Query\": {\"Filter\": \"(uid=jdoe)\"}}}\n");
  const std::string defaults = "examples/messages/02-attribute-defaults.xml";
  const std::string query = "examples/messages/01-query-in-message.xml";
  const std::string nowhere = (work_ / "nowhere").string();
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    std::string says;
    // Looked for in standard error and expected to be missing; empty where the row rules nothing
    // out.
    std::string never = {};
    bool out = false;
    // Comes last and has a default, so that only the row for the other program has to fill in all
    // the fields before it.
    std::string program = OSTREL_RUN;
  } cases[] = {
      {"information entries counted", plus(node(), {"examples/messages"}), 0,
       "ostrel-run: 5 times: log information 976 (Ostrel): Message propagated\n",
       "xml: log information"},
      {"information entries one by one with -v", plus(node(), {"-v", query}), 0,
       "ostrel-run: " + query + ": log information 976 (Ostrel): Message propagated\n"},
      {"an element path that named no element",
       plus(node(), {"--format", "plain", (work_ / "like-xml.json").string()}), 0,
       "ostrel-run: FilterElement Request.Query.Filter named no element in the 1 message; the "
       "Filter attribute was used\n"},
      {"element paths that named an element in some message", plus(node(), {"examples/messages"}),
       0, "5 messages: 5 out", "named no element"},
      {"a template placeholder that named no element",
       plus(node(), {"--set", "FilterTemplate=(uid={Request.User})", query, query}), 1,
       "ostrel-run: FilterTemplate placeholder {Request.User} named no element in any of 2 "
       "messages; each went to failure without a search\n"},
      {"a password with an empty BindDN", plus(node(), {"--set", "BindDN=", defaults}), 1,
       "ostrel-run: warning: a password is given but BindDN is empty: the bind names no one"},
      {"a value error names the file and line",
       plus(node(std::nullopt, work_ / "scope.conf"), {defaults}), 2,
       (work_ / "scope.conf").string() + ":2: Scope = \"subtree\" is not a value the node "
                                         "knows; it takes sub, one, base, or nothing for the "
                                         "default\n"},
      {"a value error names --set", plus(node(), {"--set", "BindMethod=kerberos", defaults}), 2,
       "ostrel-run: --set: BindMethod = \"kerberos\" is not a value the node knows"},
      {"a name in the wrong letter case", plus(node(), {"--set", "server=127.0.0.1", defaults}), 2,
       "ostrel-run: --set: unknown attribute \"server\"; did you mean Server?\n"},
      {"two letters swapped", plus(node(std::nullopt, work_ / "typo.conf"), {defaults}), 2,
       (work_ / "typo.conf").string() + ":1: unknown attribute \"Fitler\"; did you mean Filter?\n"},
      {"two letters off", plus(node(), {"--set", "PagSiz=500", defaults}), 2,
       "--set: unknown attribute \"PagSiz\"; did you mean PageSize?\n"},
      {"a configuration file that cannot be read", plus(node(std::nullopt, nowhere), {defaults}), 2,
       nowhere + ": cannot read the configuration file: No such file or directory\n"},
      {"a password file that cannot be read",
       {"--module", OSTREL_MODULE_FILE, "--password-file", nowhere, defaults},
       2,
       nowhere + ": cannot read the password file: No such file or directory\n"},
      {"a TLS file that cannot be read",
       plus(node(), {"--set", "CACertificates=" + nowhere, defaults}), 2,
       "--set: CACertificates = \"" + nowhere +
           "\": cannot read the file: No such file or directory\n"},
      {"a message file that cannot be read", plus(node(), {nowhere + ".xml"}), 2, nowhere + ".xml"},
      {"ostrel-directory --help",
       {"--help"},
       0,
       "usage: ostrel-directory start --ldif FILE",
       {},
       true,
       OSTREL_DIRECTORY},
  };
  for (const auto &c : cases) {
    const Result result = run(c.arguments, c.program);
    // The wanted text is looked for in one stream alone, so a message that went to the wrong one
    // fails.
    const std::string &shown = c.out ? result.out : result.err;
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
    EXPECT_THAT(shown, HasSubstr(c.says)) << c.what;
    if (!c.never.empty()) {
      EXPECT_THAT(result.err, Not(HasSubstr(c.never))) << c.what;
    }
  }

  // --log FILE holds the node's whole log, each entry after its message's name.
  const fs::path log = work_ / "run.log";
  // Without -v the terminal gets the log entries as a count, while the file has them one by one.
  const Result logged = run(plus(node(), {"--log", log.string(), query, defaults}));
  EXPECT_EQ(logged.status, 0) << logged.err;
  // The whole file is compared, so it holds these two entries in the order of the messages and
  // nothing besides.
  EXPECT_EQ(readFile(log), query + ": log information 976 (Ostrel): Message propagated\n" +
                               defaults + ": log information 976 (Ostrel): Message propagated\n");
  // A log over a file that the run reads is refused before it is made.
  const std::string input = (work_ / "input.xml").string();
  writeFile(input, readFile(SOURCE / defaults));
  // The log's path is also an input. Opening it for writing would empty the message before it was
  // read, so the check has to come before the file is opened.
  const Result overwrite = run(plus(node(), {"--log", input, input}));
  EXPECT_EQ(overwrite.status, 2);
  EXPECT_THAT(overwrite.err, HasSubstr("--log " + input + ": the run reads that file"));
  // Shows that the refusal came in time: the input has its content still.
  EXPECT_EQ(readFile(input), readFile(SOURCE / defaults));
}

TEST_F(OstrelRun, CommonMistakesGetAHint) {
  writeFile(work_ / "two.json", std::string(GOOD_JSON) + "\n" + GOOD_JSON + "\n");
  writeFile(work_ / "plain.json", "{\"Request\": {\"User\": \"jose\"}}\n");
  // Bytes that are no UTF-8 stand both in the file's name and in its text, as the two take
  // different ways into the error line. A hex escape takes in each hex digit after it, so what
  // follows these must not be one.
  writeFile(work_ / "bad\xff\x01.xml", "<Request>\n<a\xff>x</a></Request>\n");
  const struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {"JSON read as XML",
       {(work_ / "plain.json").string()},
       "plain.json:1: malformed XML: Start tag expected, '<' not found; for JSON give --format "
       "json"},
      {"JSON lines without --lines",
       {"--format", "json", (work_ / "two.json").string()},
       "two.json:2: malformed JSON: more text after the end of the JSON value, at column 1; for "
       "one message a line give --lines"},
      {"plain JSON read as the exact form",
       {"--format", "json", (work_ / "plain.json").string()},
       "plain.json: message: unknown member \"Request\" (an element has name, type, value and "
       "children); for plain JSON"},
      // Bytes that are not UTF-8, and control characters, are escaped in an error line.
      {"a name that is not UTF-8",
       {(work_ / "bad\xff\x01.xml").string()},
       "bad<0xFF><U+0001>.xml:2: malformed XML: Input is not proper UTF-8, indicate encoding !; "
       "Bytes: 0xFF 0x3E 0x78 0x3C"},
  };
  for (const auto &c : cases) {
    const Result result = run(plus(node(), c.arguments));
    EXPECT_EQ(result.status, 2) << c.what;
    // The tail of each expected text is the hint or the escaped form; the error before it shows
    // that the hint was added and did not replace the fault.
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.what << "\n" << result.err;
  }
}

// What --print-config prints, --config reads back as the same settings.
TEST_F(OstrelRun, ThePrintedConfigurationReadsBack) {
  // The quotes keep the space at the end of the path. It is there to see that printing puts the
  // quotes back, since reading the file would lose a bare space.
  const std::vector<std::string> settings = {
      "--set", "Scope=one", "--set", "SearchResultsRoot=\"Request.Out \"", "--set", "Timeout=5"};
  const Result printed = run(plus(plus(node(), settings), {"--print-config"}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  writeFile(work_ / "printed.conf", printed.out);
  // No --set this time: the Port and the three settings have to come from the printed file. The
  // password is given again, because a printed configuration does not hold it.
  const Result again =
      run({"--module", OSTREL_MODULE_FILE, "--config", (work_ / "printed.conf").string(),
           "--password-file", passwordFile_.string(), "--print-config"});
  EXPECT_EQ(again.status, 0) << again.err;
  // Printing what was read back gives the same text, so no setting is lost or changed on the way.
  EXPECT_EQ(again.out, printed.out);
  // The printed file has to serve for a real run too, down to the server's port and the bind.
  const Result ran = run({"--module", OSTREL_MODULE_FILE, "--config",
                          (work_ / "printed.conf").string(), "--password-file",
                          passwordFile_.string(), "examples/messages/02-attribute-defaults.xml"});
  EXPECT_EQ(ran.status, 0) << ran.err;
}

// The Debian package as a user gets it: made from this build, unpacked into a root of its
// own, its ostrel-run run with no --module, finding the module that the package holds.
TEST_F(OstrelRun, TheUnpackedPackageRunsOnItsOwn) {
  const fs::path packages = work_ / "packages";
  // cpack makes the package in a folder of this test, so that no earlier package can be taken for
  // it below.
  ASSERT_EQ(testbed::runProcess(
                {CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B", packages.string()},
                {work_ / "cpack.out", work_ / "cpack.err", false}),
            0)
      << readFile(work_ / "cpack.out") << readFile(work_ / "cpack.err");
  // Stays empty if there is no package, and the ASSERT on its name then stops the test before
  // anything is unpacked.
  fs::path deb;
  for (const auto &entry : fs::directory_iterator(packages))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_THAT(deb.filename().string(),
              ::testing::StartsWith(std::string("ostrel_") + OSTREL_VERSION + "_"));
  // Only unpacks the files into a folder: nothing is installed on the machine and no rights are
  // needed.
  ASSERT_EQ(testbed::runProcess({DPKG_DEB, "-x", deb.string(), (work_ / "root").string()}), 0);
  ASSERT_EQ(testbed::runProcess({DPKG_DEB, "-f", deb.string(), "Depends"},
                                {work_ / "depends", "/dev/null", false}),
            0);
  // The runner and module use the LDAP library, so the package has to name it among its
  // dependencies or it would not start on a bare system.
  EXPECT_THAT(readFile(work_ / "depends"), HasSubstr("libldap"));

  // Finds an unpacked file by its name alone, wherever the install prefix put it. Of several files
  // with one name the last one seen stays, so it serves for names that occur once.
  std::map<std::string, fs::path> installed;
  for (const auto &entry : fs::recursive_directory_iterator(work_ / "root"))
    installed[entry.path().filename().string()] = entry.path();
  // An ASSERT, since the calls of at() further down would throw if the runner were missing.
  ASSERT_EQ(installed.count("ostrel-run"), 1u);
  EXPECT_EQ(installed.count("ostrel-run.1.gz"), 1u);
  EXPECT_EQ(installed.at("ostrel.so").parent_path().filename(), "ostrel");
  // With no --module given, a run that succeeds shows that the unpacked runner found a module by
  // itself.
  const Result result = run(plus(moduleless(), {"examples/messages/01-query-in-message.xml"}),
                            installed.at("ostrel-run"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("1 message: 1 out, 0 failure"));
  EXPECT_THAT(result.out, HasSubstr("<!-- out: examples/messages/01-query-in-message.xml -->"));

  // The installed README's "try it": the installed directory command and the examples that
  // the package holds, without the source tree.
  const fs::path documents = installed.at("README.md").parent_path();
  const fs::path state = work_ / "try-it";
  const fs::path started = work_ / "try-it.env";
  // Returns once the directory is started and leaves it running, with its settings in the file as
  // name=value lines. Between here and the stop command there is no ASSERT, which could leave the
  // test with the server still going.
  ASSERT_EQ(testbed::runProcess(
                {installed.at("ostrel-directory").string(), "start", "--ldif",
                 (documents / "examples/directory.ldif").string(), "--state", state.string()},
                {started, work_ / "try-it.err", false}),
            0)
      << readFile(work_ / "try-it.err");
  const std::string env = readFile(started);
  // Takes what lies between "port=" and the end of that line. If the name stands at 0 and the line
  // break at 9, the length is 9 - 0 - 5 = 4 digits.
  const std::string port =
      env.substr(env.find("port=") + 5, env.find('\n', env.find("port=")) - env.find("port=") - 5);
  // The README's command names its files relative to the documents folder. run() would go to the
  // source tree, whose examples would hide a file missing from the package, so the process is
  // started directly.
  const fs::path here = fs::current_path();
  fs::current_path(documents);
  const int tried = testbed::runProcess(
      {installed.at("ostrel-run").string(), "--config", "examples/node.conf", "--set",
       "Port=" + port, "--password-file", (state / "root-password").string(), "examples/messages"},
      {work_ / "tried.out", work_ / "tried.err", false});
  fs::current_path(here);
  // Stops the server before the result of the trial is judged, so that it is gone whatever the
  // expectations say.
  EXPECT_EQ(testbed::runProcess(
                {installed.at("ostrel-directory").string(), "stop", "--state", state.string()}),
            0);
  EXPECT_EQ(tried, 0) << readFile(work_ / "tried.err");
  EXPECT_THAT(readFile(work_ / "tried.err"), HasSubstr("5 messages: 5 out"));

  // Debian's checks: no error and no warning. A build for another prefix than /usr bakes that
  // prefix into the runner's library path, which a package for /usr cannot have: that one tag
  // belongs to the test's build, and `./run package` (prefix /usr) has it not.
  if (std::string(LINTIAN).empty()) GTEST_SKIP() << "lintian is not installed";
  // A second package with the prefix /usr, in a folder of its own so that the first one is not
  // checked along with it.
  const fs::path forUsr = work_ / "for-usr";
  ASSERT_EQ(testbed::runProcess({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", "DEB", "-B",
                                 forUsr.string(), "-D", "CPACK_PACKAGING_INSTALL_PREFIX=/usr"},
                                {work_ / "cpack.out", work_ / "cpack.err", false}),
            0);
  // Without --fail-on a warning need not change lintian's exit status, and the check below would
  // miss it.
  std::vector<std::string> lintian = {LINTIAN, "--fail-on", "error,warning"};
  // The one tag is suppressed just for a build with another prefix, so a build for /usr is still
  // checked for it.
  if (std::string(INSTALL_PREFIX) != "/usr")
    lintian.insert(lintian.end(), {"--suppress-tags", "custom-library-search-path"});
  for (const auto &entry : fs::directory_iterator(forUsr))
    if (entry.path().extension() == ".deb") lintian.push_back(entry.path().string());
  // Both output files are kept apart, because the test asks for the findings, which lintian writes
  // to standard output, to be empty.
  const int linted =
      testbed::runProcess(lintian, {work_ / "lintian.out", work_ / "lintian.err", false});
  EXPECT_EQ(linted, 0) << readFile(work_ / "lintian.out") << readFile(work_ / "lintian.err");
  // Asked for beside the status: a finding that is printed without failing the command is caught
  // here.
  EXPECT_EQ(readFile(work_ / "lintian.out"), "");
}

}  // namespace
}  // namespace ostrel::cli
