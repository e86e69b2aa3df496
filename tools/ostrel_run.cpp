// ostrel-run: a one-node flow on the stand-in host, fed with message files.
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/module.hpp"
#include "host/node.hpp"
#include "plugin/ostrel_node.h"
#include "rules/integer_text.h"
#include "tools/message_limits.hpp"
#include "tools/message_source.hpp"
#include "tools/node_config.hpp"
#include "tools/reporter.hpp"
#include "tools/run_messages.hpp"
#include "tools/search_calls.hpp"
#include "tools/search_texts.hpp"
#include "tools/stop_signals.hpp"
#include "tools/system_reason.hpp"
#include "tools/utf.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::run;

// Turns the command line into one run of messages through a single node, and the run's counts into
// an exit status. main parses the options and checks those that depend on each other, then hands
// them to runFlow. That loads the module, configures the node, lists the inputs and connects a
// Reporter to runMessages by callbacks. The helpers read the same Options, which nothing changes
// after the parse. Problems found on the way are thrown, mostly as ConfigError, and main prints
// them and returns the usage status.
enum : int {
  EXIT_ALL_OUT = 0,
  EXIT_NOT_ALL_OUT = 1,
  EXIT_USAGE = 2,
  EXIT_OUTPUT_LOST = 3,
  EXIT_STOPPED_BY_SIGNAL = 128,  // and the signal's number, as a shell reports it
};

// Serves both to find the class in the module and to head the printed configuration.
const char16_t *const CLASS_NAME = NODE_CLASS_NAME;

// Consecutive messages a thread takes at a time (see RunOptions::runLength).
constexpr std::size_t RUN_LENGTH = 8;

// The raw string is closed and reopened around the two module macros, so that they expand and join
// their neighbours as adjacent string literals. Inside the raw string their names would be printed
// as they stand.
const char *const HELP_FOOTER =
    R"(Configuration file: one "Name = value" per line, "#" starts a comment line;
double quotes keep blanks at a value's ends. --set wins over the file. The
password is read from --password-file FILE, or else from the environment
variable OSTREL_PASSWORD; never from the command line or the configuration.

Messages: XML by default, the exact JSON form with --format json, plain JSON
({"Request": {"User": "jose"}}) with --format plain. A folder stands for its
*.xml (or *.json and *.jsonl) files, in name order; with --lines, and in any
*.jsonl file, each line holds one JSON message. In plain JSON output the
entries are arrays: jq '.message.Directory.Entry[].mail[]'.

Output: each message sent on, on standard output with the terminal it left
on (or into the folder of --out-dir / --failure-dir, each file written under
a temporary name and then renamed); the node's errors on standard error as they
come, its information entries counted below the summary line (-v prints them,
--log FILE keeps the whole log; --stats adds rates and times). An output folder
that holds an input file is refused. Once standard output fails, no further
message is run.

Module: --module, else $OSTREL_MODULE, else ../plugin/ostrel.so beside this
program (a build tree), else ../)" OSTREL_MODULE_IN_PREFIX R"( beside it
(an installed tree), else )" OSTREL_MODULE_INSTALLED R"(.

Exit status:
  0  every message left on "out"
  1  some message left on "failure", or was not sent
  2  usage, configuration or input error (the other messages still ran)
  3  an output message could not be written (standard output or a folder)
  130, 143  stopped by SIGINT or SIGTERM: no further message was read, those
     under way finished, the summary was written)";

struct Options {
  std::vector<std::string> inputs;
  std::optional<std::filesystem::path> module;
  std::optional<std::filesystem::path> config;
  std::vector<std::string> sets;
  std::optional<std::filesystem::path> passwordFile;
  std::string format = "xml";
  std::optional<std::string> outputFormat;
  bool lines = false;
  unsigned threads = 1;
  std::optional<std::filesystem::path> outDir;
  std::optional<std::filesystem::path> failureDir;
  std::vector<std::string> detach;
  std::optional<std::filesystem::path> log;
  bool printConfig = false;
  bool quiet = false;
  bool explain = false;
  bool verbose = false;
  bool stats = false;
  bool unordered = false;
  std::optional<std::string> rootName;
  std::size_t maxMessageBytes = DEFAULT_MAX_MESSAGE_BYTES;
  std::size_t maxMessageElements = DEFAULT_MAX_MESSAGE_ELEMENTS;
  bool standardOutputClosed = false;  // closed when the program started
};

// Where the module is when none is named: beside this program in a build tree
// (BUILD/tools/ostrel-run, BUILD/plugin/ostrel.so) or an installed tree (PREFIX/bin,
// PREFIX/lib/<multiarch>/ostrel), and else where the installation put it, so that a copy of
// the program elsewhere still finds the installed module.
std::vector<std::filesystem::path> moduleCandidates() {
  std::vector<std::filesystem::path> candidates;
  // A module named by the environment is the only candidate: when it is missing, the run fails
  // rather than quietly loading another one. An empty variable counts as unset.
  if (const char *named = std::getenv("OSTREL_MODULE"); named && *named) return {named};
  std::error_code error;
  // The link names the running executable whatever the working directory or argv[0]. When it
  // cannot be read, only the installed path is left to try.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // Two steps up from the program: /b/tools/ostrel-run gives /b, and so the candidate
    // /b/plugin/ostrel.so.
    const std::filesystem::path up = self.parent_path().parent_path();
    candidates.push_back(up / "plugin" / "ostrel.so");
    candidates.push_back(up / OSTREL_MODULE_IN_PREFIX);
  }
  candidates.push_back(OSTREL_MODULE_INSTALLED);
  return candidates;
}

// The first candidate that exists wins, so the order of moduleCandidates is the order of
// preference. A path given with --module is checked alone and skips that list, the environment
// variable included. Existence is all that is tested here; whether the file is a usable module
// shows when it is loaded.
std::filesystem::path findModule(const Options &options) {
  if (options.module) {
    if (!std::filesystem::exists(*options.module))
      throw ConfigError(options.module->string() + ": no module file there");
    return *options.module;
  }
  const std::vector<std::filesystem::path> candidates = moduleCandidates();
  std::string tried;
  for (const std::filesystem::path &candidate : candidates) {
    if (std::filesystem::exists(candidate)) return candidate;
    tried += (tried.empty() ? "" : ", ") + candidate.string();
  }
  throw ConfigError("no module file at " + tried + " (give one with --module or OSTREL_MODULE)");
}

// Any name other than json and plain gives Xml. The IsMember checks in main refuse unknown names
// at the parse, so none arrives here.
Format formatOf(const std::string &name) {
  return name == "json" ? Format::Json : name == "plain" ? Format::Plain : Format::Xml;
}

// The root's name and the results path, for plain JSON both ways. The node reads the path
// one byte a character: it ends before the first character beyond ISO 8859-1.
PlainJsonShape plainShapeOf(const SearchSettings &search, const Options &options) {
  PlainJsonShape shape;
  if (options.rootName) shape.rootName = fromUtf8(*options.rootName);
  std::u16string path = search[SEARCH_RESULTS_ROOT];
  // find returns npos when there is no NUL, and min brings that down to the size, so such a path
  // stays whole. A path of "A", NUL, "B" is cut to "A".
  path = path.substr(0, std::min(path.find(u'\0'), path.size()));
  const auto wide =
      std::find_if(path.begin(), path.end(), [](char16_t unit) { return unit > 0xFF; });
  // A unit of 0xFF stays and one of 0x100 ends the path: "Res", U+0141, "x" becomes "Res".
  path.erase(wide, path.end());
  shape.resultsPath = pathComponents(path);
  return shape;
}

// The names are read from the node object, not from a fixed list, so --detach is checked against
// the terminals this module really has.
std::vector<std::string> outputTerminals(const host::Node &node) {
  std::vector<std::string> names;
  for (const host::TerminalRecord &terminal : host::terminals(node.nodeObject()))
    if (terminal.output) names.push_back(toUtf8(terminal.name));
  return names;
}

// Puts each value in the slot that its attribute's enumerator numbers, so that
// search[SEARCH_RESULTS_ROOT] finds it without a name lookup. The slot of an unset attribute keeps
// its initial value.
SearchSettings searchSettingsOf(const host::NodeSettings &settings) {
  SearchSettings search;
  for (int attribute = 0; attribute < NODE_ATTRIBUTE_COUNT; ++attribute)
    if (const std::u16string *value = settings.find(NODE_ATTRIBUTE_NAMES[attribute]))
      search.values[static_cast<std::size_t>(attribute)] = *value;
  return search;
}

// Whether the flow's own settings turn FailureDetail on, as the node reads the switch.
bool flowTellsFailures(const host::NodeSettings &settings) {
  const std::u16string *value = settings.find(NODE_ATTRIBUTE_NAMES[FAILURE_DETAIL]);
  return value != nullptr && readIntegerText(value->c_str()) != 0;
}

// The node is configured with the flow's settings; where the flow leaves FailureDetail off
// and the module has it, the runner turns it on for itself (`*runnerTellsFailures`), to group
// the failures by the node's own reason, and leaves the Failure element out of what it
// writes. The node's log and routes are the same either way.
host::NodeSettings configure(host::Node &node, const Options &options,
                             const std::filesystem::path &module, bool *runnerTellsFailures) {
  std::vector<std::string> names;
  for (const std::u16string &name : node.attributeNames()) names.push_back(toUtf8(name));
  std::vector<Setting> fromOptions;
  for (const std::string &set : options.sets) fromOptions.push_back(parseSetOption(set));
  const std::vector<Setting> fromFile = options.config
                                            ? readConfigFile(*options.config, options.passwordFile)
                                            : std::vector<Setting>{};
  std::vector<std::string> warnings;
  const bool messagesOnStandardInput =
      !options.printConfig &&
      (options.inputs.empty() ||
       std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end());
  host::NodeSettings settings =
      resolveSettings(names, fromFile, fromOptions,
                      readPassword(options.passwordFile, messagesOnStandardInput), warnings);
  for (const std::string &warning : warnings)
    std::cerr << "ostrel-run: warning: " << printableLine(warning) << '\n';
  host::NodeSettings nodeSettings = settings;
  *runnerTellsFailures = !flowTellsFailures(settings) &&
                         std::find(names.begin(), names.end(),
                                   toUtf8(NODE_ATTRIBUTE_NAMES[FAILURE_DETAIL])) != names.end();
  if (*runnerTellsFailures) nodeSettings[NODE_ATTRIBUTE_NAMES[FAILURE_DETAIL]] = u"1";
  try {
    node.configure(nodeSettings);
  } catch (const std::invalid_argument &refused) {
    throw ConfigError(refused.what());
  }
  if (options.printConfig) {
    std::cout << "# " << toUtf8(CLASS_NAME) << " attributes, module " << module.string()
              << "; --config reads this file\n"
              << printSettings(names, settings) << std::flush;
  }
  return settings;
}

// An output folder may not be where an input file is: its files could overwrite the inputs,
// and the next run over the folder would take them for messages.
void refuseOverwrite(const std::vector<std::filesystem::path> &inputFiles, const Options &options) {
  const std::pair<const char *, const std::optional<std::filesystem::path> *> named[] = {
      {"--out-dir", &options.outDir}, {"--failure-dir", &options.failureDir}};
  for (const auto &[option, folder] : named) {
    if (!*folder) continue;
    std::error_code error;
    // A folder that is not there yet cannot hold an input, so there is nothing to compare.
    if (!std::filesystem::exists(**folder, error)) continue;
    for (const std::filesystem::path &file : inputFiles) {
      // A bare name such as a.xml has an empty parent path, which names no folder; "." stands for
      // it in the comparison.
      const std::filesystem::path parent =
          file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
      // This compares what the paths lead to, not their text: "in", "./in" and a symbolic link to
      // "in" all match. An error counts as no match.
      if (std::filesystem::equivalent(parent, **folder, error))
        throw ConfigError(std::string(option) + " " + (*folder)->string() + ": the folder holds " +
                          "the input " + file.string() + ", which its output could overwrite; " +
                          "choose another folder");
    }
  }
}

// The log file, made empty; never one of the files the run reads, which it would overwrite.
int openLog(const std::filesystem::path &log, const std::vector<std::filesystem::path> &inputFiles,
            const Options &options) {
  std::vector<std::filesystem::path> read = inputFiles;
  if (options.config) read.push_back(*options.config);
  if (options.passwordFile) read.push_back(*options.passwordFile);
  std::error_code error;
  for (const std::filesystem::path &file : read)
    if (std::filesystem::equivalent(log, file, error))
      throw ConfigError("--log " + log.string() + ": the run reads that file, which the log " +
                        "would overwrite; choose another");
  const int descriptor = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0)
    throw ConfigError(withSystemReason("--log " + log.string() + ": cannot write the log"));
  return descriptor;
}

// A terminal without a folder option is left out of the map, and that absence is what sends its
// messages to standard output in Reporter::deliver.
std::map<std::u16string, std::filesystem::path> outputFolders(const Options &options) {
  std::map<std::u16string, std::filesystem::path> folders;
  const std::pair<const char16_t *, const std::optional<std::filesystem::path> *> named[] = {
      {u"out", &options.outDir}, {u"failure", &options.failureDir}};
  for (const auto &[terminal, folder] : named) {
    if (!*folder) continue;
    std::error_code error;
    // Missing parents are made too, and a folder that already exists is no error. The type is
    // tested afterwards as well, because the name may belong to something else.
    std::filesystem::create_directories(**folder, error);
    if (error || !std::filesystem::is_directory(**folder))
      throw ConfigError((*folder)->string() + ": cannot make the output folder");
    folders[terminal] = **folder;
  }
  return folders;
}

// Whether two descriptors write to one file (2>&1, or both on one terminal): then their
// texts must go out in the order they were made.
bool sameFile(int first, int second) {
  struct stat a {
  }, b{};
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int runFlow(const Options &options) {
  const std::filesystem::path modulePath = findModule(options);
  const host::NodeClassRecord nodeClass =
      host::Module::loadOnce(modulePath).requireClass(CLASS_NAME);
  // The node lives as long as the process, as in a broker: the module never releases a node
  // context (its table has no delete operation), so the node is never destroyed and its
  // context stays reachable to the end.
  static host::Node &node = *new host::Node(nodeClass, CLASS_NAME);
  bool runnerTellsFailures = false;
  const host::NodeSettings settings = configure(node, options, modulePath, &runnerTellsFailures);
  if (options.printConfig) {
    if (!std::cout || options.standardOutputClosed) {
      std::cerr << "ostrel-run: standard output: the configuration could not be written\n";
      return EXIT_OUTPUT_LOST;
    }
    return EXIT_ALL_OUT;
  }

  const std::vector<std::string> terminals = outputTerminals(node);
  RunOptions runOptions;
  runOptions.format = formatOf(options.format);
  runOptions.threads = options.threads;
  // Messages on standard input may come one at a time, each awaiting its answer: there a
  // run is one message, so that none waits for the next one to be read.
  const bool fromStandardInput =
      options.inputs.empty() ||
      std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
  runOptions.runLength = fromStandardInput ? 1 : RUN_LENGTH;
  runOptions.errorsOnly = options.quiet;
  runOptions.maxMessageBytes = options.maxMessageBytes;
  const SearchSettings search = searchSettingsOf(settings);
  runOptions.search = &search;
  runOptions.explain = options.explain;
  runOptions.verbose = options.verbose;
  runOptions.learnFailure = runnerTellsFailures || flowTellsFailures(settings);
  runOptions.hideFailure = runnerTellsFailures;
  runOptions.searchesOnThread = searchesOnThisThread;
  runOptions.maxMessageElements = options.maxMessageElements;
  runOptions.plain = plainShapeOf(search, options);
  ElementPathUse pathUse(search);
  runOptions.pathUse = &pathUse;
  for (const std::string &detached : options.detach) {
    if (std::find(terminals.begin(), terminals.end(), detached) == terminals.end()) {
      std::string known;
      for (const std::string &name : terminals) known += (known.empty() ? "" : ", ") + name;
      throw ConfigError("--detach " + detached + ": the node has no output terminal of that " +
                        "name; it has " + known);
    }
  }
  for (const std::string &terminal : terminals) {
    if (std::find(options.detach.begin(), options.detach.end(), terminal) == options.detach.end())
      runOptions.attached.push_back(fromUtf8(terminal));
  }

  MessageFeed feed(options.inputs, runOptions.format, options.lines, std::cin,
                   options.maxMessageBytes);
  if (feed.empty() && feed.errors().empty()) throw ConfigError("no message to run");
  if (options.outDir || options.failureDir) refuseOverwrite(feed.files(), options);

  ReportOptions reportOptions;
  reportOptions.format = formatOf(options.outputFormat.value_or(options.format));
  reportOptions.folders = outputFolders(options);
  reportOptions.total = feed.total();
  reportOptions.progress = isatty(STDERR_FILENO) && feed.total().value_or(2) > 1;
  reportOptions.sharedTerminal = reportOptions.progress && isatty(STDOUT_FILENO);
  reportOptions.standardOutputClosed = options.standardOutputClosed;
  // A few runs per thread: one running, the others read ahead or waiting for their turn.
  reportOptions.window = 4 * runOptions.runLength * std::size_t{options.threads};
  reportOptions.plain = runOptions.plain;
  reportOptions.stats = options.stats;
  reportOptions.verbose = options.verbose;
  reportOptions.countsSearches = true;
  if (options.log) {
    reportOptions.logDescriptor = openLog(*options.log, feed.files(), options);
    reportOptions.logName = options.log->string();
  }
  reportOptions.unordered = options.unordered;
  // Held back and written in blocks where no one waits for each line: not on a terminal, and
  // not while the messages come from standard input, whose writer may wait for each answer.
  reportOptions.holdOutput = !fromStandardInput && !isatty(STDOUT_FILENO);
  reportOptions.holdErrors = !fromStandardInput && !isatty(STDERR_FILENO);
  reportOptions.sameFile = sameFile(STDOUT_FILENO, STDERR_FILENO);

  Reporter reporter(reportOptions);
  if (options.verbose)
    reporter.note("module " + modulePath.string() + ", " +
                  std::to_string(std::distance(settings.begin(), settings.end())) +
                  " attributes set, " + std::to_string(options.threads) +
                  (options.threads == 1 ? " thread" : " threads"));
  for (const std::string &error : feed.errors()) reporter.note(error);
  runOptions.deliver = [&reporter](Outcome &outcome, const std::u16string &terminal,
                                   const host::MessageView &message) {
    reporter.deliver(outcome, terminal, message);
  };
  const std::size_t taken = runMessages(
      node, feed, runOptions,
      [&reporter](std::vector<Outcome> &outcomes) { reporter.complete(outcomes); },
      [&reporter](const std::string &line) { reporter.note(line); },
      [&reporter](std::size_t index) { return reporter.awaitTurn(index); });
  const int stopped = takePendingStopSignal();
  if (stopped != 0) {
    const std::size_t done = reporter.counts().done;
    const std::optional<std::size_t> total = feed.total();
    reporter.note(
        std::string(stopSignalName(stopped)) + ": stopped; no further message was read" +
        (total && *total > done ? ", " + std::to_string(*total - done) + " not run" : ""));
  }
  for (const std::string &note : pathUse.notes()) reporter.note(note);
  reporter.finish(taken);
  if (stopped != 0) return EXIT_STOPPED_BY_SIGNAL + stopped;

  const Counts counts = reporter.counts();
  if (counts.writeErrors > 0) return EXIT_OUTPUT_LOST;
  if (!feed.errors().empty() || counts.badInput > 0) return EXIT_USAGE;
  return counts.failure > 0 || counts.notSent > 0 ? EXIT_NOT_ALL_OUT : EXIT_ALL_OUT;
}

// A standard descriptor that the caller closed is held by /dev/null, so that no file or
// socket the run opens takes its number (and a message meant for the terminal goes into a
// directory connection). Whether standard output was closed is remembered: its output is
// lost, and the run says so.
bool holdClosedStandardDescriptors() {
  bool outputClosed = false;
  // The upward order is needed because open returns the lowest free number. With 0 already in use
  // or held, a closed 1 is the lowest, and /dev/null lands on it.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1) continue;
    if (descriptor == STDOUT_FILENO) outputClosed = true;
    const int held = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // A descriptor that came back under another number does not hold the place, so it is given
    // back.
    if (held != descriptor && held >= 0) close(held);
  }
  return outputClosed;
}

}  // namespace

int main(int argc, char **argv) {
  holdStopSignals();
  // libxml2 sets up its globals here, once, before any worker thread parses.
  xmlInitParser();

  Options options;
  options.standardOutputClosed = holdClosedStandardDescriptors();
  CLI::App app{"Runs messages through one OstrelNode on the stand-in host.", "ostrel-run"};
  app.footer(HELP_FOOTER);
  app.add_option("messages", options.inputs,
                 "message files, folders of them, or - for standard input (the default)");
  app.add_option("--module", options.module, "the module file to load (default: see Module below)");
  app.add_option("-c,--config", options.config, "file of the node's attributes, Name = value");
  app.add_option("--set", options.sets, "an attribute, Name=value; wins over --config")
      ->allow_extra_args(false);
  app.add_option("--password-file", options.passwordFile,
                 "file that holds the password (else $OSTREL_PASSWORD)");
  app.add_option("--format", options.format,
                 "message format: xml, json (the exact form) or plain (plain JSON)")
      ->check(CLI::IsMember({"xml", "json", "plain"}));
  app.add_option("--output-format", options.outputFormat,
                 "format of output messages (default: as --format)")
      ->check(CLI::IsMember({"xml", "json", "plain"}));
  app.add_option("--root-name", options.rootName,
                 "with --format plain, the name of the root element (default Root)");
  app.add_flag("--lines", options.lines, "each line of each input holds one JSON message");
  app.add_option("--threads", options.threads, "evaluate on N threads at once (default 1)")
      ->check(CLI::Range(1, 256));
  app.add_option("--out-dir", options.outDir, "write messages sent on \"out\" into this folder");
  app.add_option("--failure-dir", options.failureDir,
                 "write messages sent on \"failure\" into this folder");
  app.add_option("--detach", options.detach, "leave this output terminal unattached")
      ->allow_extra_args(false);
  app.add_flag("-q,--quiet", options.quiet,
               "leave the node's information log entries out, uncounted (its errors still show)");
  app.add_option("--log", options.log,
                 "write the node's whole log into this file, a line per entry after its "
                 "message's name");
  app.add_flag("--print-config", options.printConfig,
               "print the node's configuration as --config reads it (the password line a "
               "comment) and stop");
  app.add_flag("--explain", options.explain,
               "for each message that left on \"failure\", repeat the connect, bind and search "
               "and say why it failed (a second lookup at the directory)");
  app.add_flag("-v,--verbose", options.verbose,
               "say more about what ran: the module, and for each message the search base and "
               "filter, the node's information log entries, its time in the node and its "
               "terminal (no lookup of its own)");
  app.add_flag("--unordered", options.unordered,
               "write each message as it finishes, naming its input, instead of in input order "
               "(where one message the node holds long holds back every later one)");
  app.add_flag("--stats", options.stats,
               "after the summary, messages per second and the time in the node per terminal: "
               "p50, p90, p99, max");
  app.add_option("--max-message-bytes", options.maxMessageBytes,
                 "refuse a message file, JSON line or standard input larger than this "
                 "(default 67108864, 64 MiB)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40));
  app.add_option("--max-message-elements", options.maxMessageElements,
                 "refuse a message of more elements than this, which bounds its memory (default "
                 "1000000, a few hundred MB)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40));
  app.set_version_flag("--version", std::string("ostrel-run ") + OSTREL_VERSION);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion &version) {
    return app.exit(version);
  } catch (const CLI::ParseError &error) {
    std::cerr << "ostrel-run: " << error.what() << "\n(ostrel-run --help explains the options)\n";
    return EXIT_USAGE;
  }
  if (options.lines && options.format == "xml") {
    std::cerr << "ostrel-run: --lines needs --format json or --format plain\n";
    return EXIT_USAGE;
  }
  if (options.rootName && options.format != "plain") {
    std::cerr << "ostrel-run: --root-name needs --format plain\n";
    return EXIT_USAGE;
  }

  try {
    return runFlow(options);
  } catch (const ConfigError &error) {
    std::cerr << "ostrel-run: " << printableLine(error.what()) << '\n';
  } catch (const host::LoadError &error) {
    std::cerr << "ostrel-run: " << printableLine(error.what()) << '\n';
  } catch (const host::HostException &exception) {
    std::cerr << "ostrel-run: the host's exception passed through the module: "
              << printableLine(exception.what()) << '\n';
  } catch (const std::exception &error) {
    std::cerr << "ostrel-run: " << printableLine(error.what()) << '\n';
  }
  return EXIT_USAGE;
}
