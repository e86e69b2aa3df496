// ostrel-run's instructions per message, XML and JSON out, against the node's own.
#include "bench/runner_instructions.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bench/callgrind_profile.hpp"
#include "bench/subprocess.hpp"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;

// One pass, a character at a time, so the ampersand of a replacement is not escaped again. Filters
// need this: the bare ampersand of (&(uid=a)(cn=b)) would make the message malformed XML. Quotes
// stay, since the text lands between tags and not in an attribute.
std::string xmlText(const std::string &text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The rig's input message, in the exact JSON form.
nlohmann::ordered_json jsonMessage(const Lookup &lookup) {
  const auto field = [](const char *name, const std::string &value) {
    return nlohmann::ordered_json{{"name", name}, {"type", "name-value"}, {"value", value}};
  };
  // nlohmann takes braces as an object when their elements are all pairs that begin with a string,
  // and as an array otherwise. So the query is an object, and its children, two objects, form an
  // array.
  nlohmann::ordered_json query{
      {"name", "Query"},
      {"type", "name"},
      {"value", nullptr},
      {"children", {field("Base", lookup.base), field("Filter", lookup.filter)}}};
  return {{"name", "Request"}, {"type", "name"}, {"value", nullptr}, {"children", {query}}};
}

// Takes the first totals or summary line, whichever comes earlier. stoll stops at the first
// character after the number, so "summary: 4200 17" gives 4200. A file that cannot be opened
// yields no line and ends in the throw as well.
long long callgrindTotalOf(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("totals:") || line.starts_with("summary:"))
      return std::stoll(line.substr(line.find(':') + 1));
  }
  throw std::runtime_error("no instruction total in " + file.string());
}

// One run of ostrel-run under callgrind, configured as the rig's node, its output to
// standard output as a batch writes it; gives the instructions it ran.
long long runnerInstructions(const Bench &bench, bool xml, long messages, const fs::path &stem) {
  // Derived from the stem, which differs among the runs that measureRunnerInstructions starts at
  // once, so none of them clears another's folder.
  const fs::path work = stem.string() + ".work";
  fs::remove_all(work);
  fs::create_directories(work);
  const DirectoryAddress &directory = bench.directory;
  writeRunnerConfig(work, bench, "");
  const fs::path input = writeRunnerMessages(work, xml, messages, bench.personLookups);
  std::vector<std::string> command{"valgrind",
                                   "--tool=callgrind",
                                   "--callgrind-out-file=" + stem.string() + ".out",
                                   bench.settings.ostrelRun.string(),
                                   "--module",
                                   bench.settings.moduleFile.string(),
                                   "--config",
                                   (work / "node.conf").string()};
  if (!xml) command.insert(command.end(), {"--format", "json", "--lines"});
  command.push_back(input.string());
  // The password goes through the environment, as writeRunnerConfig leaves it out of node.conf.
  const Finished finished =
      runToEnd(command, {"OSTREL_PASSWORD=" + directory.password}, stem.string() + ".log");
  if (finished.exitCode != 0)
    throw std::runtime_error("ostrel-run failed (exit " + std::to_string(finished.exitCode) +
                             "); see " + stem.string() + ".log");
  // The profile and the log lie beside this folder and so survive: the total is read next, and
  // writePerMessageProfile is given the profile later.
  fs::remove_all(work);
  return callgrindTotalOf(stem.string() + ".out");
}

}  // namespace

// `work` must exist, and `lookups` must not be empty, since its size is the divisor of the modulo.
fs::path writeRunnerMessages(const fs::path &work, bool xml, long messages,
                             const std::vector<Lookup> &lookups) {
  const fs::path input = work / (xml ? "messages" : "messages.jsonl");
  if (xml) {
    fs::create_directories(input);
    for (long i = 0; i < messages; ++i) {
      const Lookup &lookup = lookups[static_cast<std::size_t>(i) % lookups.size()];
      char name[32];
      // Padding to six digits keeps the names in message order up to m999999.xml. The width is a
      // minimum, and even the longest long fits in 32 characters.
      std::snprintf(name, sizeof name, "m%06ld.xml", i);
      std::ofstream(input / name) << "<Request><Query><Base>" << xmlText(lookup.base)
                                  << "</Base><Filter>" << xmlText(lookup.filter)
                                  << "</Filter></Query></Request>\n";
    }
  } else {
    std::ofstream lines(input);
    // dump without an indent escapes line breaks inside strings and adds none, so a message is
    // exactly one line.
    for (long i = 0; i < messages; ++i)
      lines << jsonMessage(lookups[static_cast<std::size_t>(i) % lookups.size()]).dump() << "\n";
  }
  return input;
}

fs::path writeRunnerConfig(const fs::path &work, const Bench &bench, const std::string &extra) {
  const DirectoryAddress &directory = bench.directory;
  const fs::path config = work / "node.conf";
  // The element paths follow the nesting that writeRunnerMessages gives its messages. `extra`
  // starts on a line of its own because the fixed part ends with a newline.
  std::ofstream(config) << "Server = " << directory.server << "\nPort = " << directory.port
                        << "\nBindDN = " << directory.bindDn
                        << "\nSearchbaseElement = Request.Query.Base"
                           "\nFilterElement = Request.Query.Filter"
                           "\nSearchResultsRoot = Request.Results\n"
                        << extra;
  return config;
}

void measureRunnerInstructions(const Bench &bench, double nodePerMessage, Report &report) {
  const auto &settings = bench.settings;
  const long lengths[2] = {settings.instructionsShort, settings.instructionsLong};
  struct Format {
    bool xml;
    const char *name;
    std::future<long long> totals[2];
  };
  Format formats[] = {{true, "xml", {}}, {false, "json", {}}};
  const auto stemOf = [&](const Format &format, int run) {
    return settings.outputDirectory / ("callgrind.ostrel-run." + std::string(format.name) + "." +
                                       std::to_string(lengths[run]) + "-messages");
  };
  for (Format &format : formats) {
    for (int run = 0; run < 2; ++run) {
      // `run` and the stem are copied because the loop moves on while the task runs.
      format.totals[run] = std::async(
          std::launch::async, [&bench, &format, run, &lengths, stem = stemOf(format, run)] {
            return runnerInstructions(bench, format.xml, lengths[run], stem);
          });
    }
  }
  for (Format &format : formats) {
    // get waits for the run and throws again what it threw, so both profiles are complete before
    // they are compared below.
    const long long shortTotal = format.totals[0].get();
    const long long longTotal = format.totals[1].get();
    // The difference cancels what both runs spend once, such as starting up; the two lengths must
    // differ. With 100 and 500 messages and totals of 30 and 70 million, 40 million over 400
    // messages gives 100,000 per message.
    const double perMessage =
        static_cast<double>(longTotal - shortTotal) / static_cast<double>(lengths[1] - lengths[0]);
    writePerMessageProfile(
        stemOf(format, 0).string() + ".out", lengths[0], stemOf(format, 1).string() + ".out",
        lengths[1],
        settings.outputDirectory /
            ("callgrind.ostrel-run." + std::string(format.name) + ".per-message.txt"));
    Row row{std::string("ostrel-run instructions per message, ") + (format.xml ? "XML" : "JSON") +
                " out, against the node's own",
            thousands(perMessage),
            thousands(nodePerMessage),
            perMessage / nodePerMessage,
            "",
            std::nullopt,
            {{"messages", lengths}, {"instructions", {shortTotal, longTotal}}}};
    judge(row, Goal{true, 1.5});
    report.rows.push_back(std::move(row));
  }
}

}  // namespace ostrel::bench
