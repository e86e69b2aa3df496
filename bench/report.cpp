// Prints the table, writes the JSON beside it and plots the per-entry curve.
#include "bench/report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "bench/subprocess.hpp"

namespace ostrel::bench {
namespace {

// Rounds to `decimals` places in a bounded stack buffer, so 0.98765 with 3 gives "0.988". The
// other figure formatters in this file go through here.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(const Row &row) {
  // An unset `met` means that the row was never judged, so its cell stays blank instead of reading
  // as a miss.
  if (!row.met) return "";
  // Noise outranks `met`: judge still sets `met` for a ratio this near the bound, but the row must
  // then show neither "met" nor "MISSED".
  if (row.withinNoise) return "within noise";
  return *row.met ? "met" : "MISSED";
}

// Columns line up by characters, not bytes: "µs", "≤" and "→" take one column each.
std::size_t displayWidth(const std::string &text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 and they add
  // nothing. "µs" is the three bytes C2 B5 73 and counts as 2. One column per code point is
  // assumed.
  std::size_t width = 0;
  for (const char byte : text) width += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return width;
}

// Two passes: the first finds the widest cell of each column, the second prints with that padding.
// `lines` must hold at least the heading row, since the first line is printed unconditionally and
// the rule goes beneath it.
void printMarkdown(const std::vector<std::vector<std::string>> &lines, std::ostream &out) {
  std::vector<std::size_t> widths;
  for (const auto &line : lines) {
    // Rows may differ in length. Taking the larger size only ever widens the list, so a short row
    // does not drop columns found earlier.
    widths.resize(std::max(widths.size(), line.size()));
    for (std::size_t column = 0; column < line.size(); ++column) {
      widths[column] = std::max(widths[column], displayWidth(line[column]));
    }
  }
  // Loops over the columns and not over the cells, so a row that is too short still gets its full
  // set of bars. The padding subtraction cannot wrap below zero, because `widths` already holds
  // the maximum over these same cells.
  auto print = [&](const std::vector<std::string> &line) {
    out << '|';
    for (std::size_t column = 0; column < widths.size(); ++column) {
      const std::string cell = column < line.size() ? line[column] : "";
      out << ' ' << cell << std::string(widths[column] - displayWidth(cell), ' ') << " |";
    }
    out << '\n';
  };
  print(lines.front());
  out << '|';
  // The two extra dashes cover the space that `print` puts on either side of a cell.
  for (const auto width : widths) out << std::string(width + 2, '-') << '|';
  out << '\n';
  for (std::size_t line = 1; line < lines.size(); ++line) print(lines[line]);
}

// The README's figures, a line each: the row whose work reads `work`, where {1}, {2} stand
// for what a run's settings put there (a count such as "1,000", a name such as "XML"), in a
// newcomer's words: `line`, with the same {1}, {2}, and {ratio} (three decimals), {times} (one)
// and {ostrel} for the row's own figures. A row without a goal or a verdict, or one that the
// run did not make, gives no line.
struct Headline {
  // Must match the whole text of a row's `work`, as the measurement wrote it. Rewording it on one
  // side only makes the headline vanish without an error.
  const char *work;
  const char *line;
};

// The order here is the order of the printed lines, whatever the order of the rows. One entry can
// give several lines: the last one matches both the XML and the JSON row of the result memory
// measurement.
const Headline HEADLINES[] = {
    {"per message, one entry found, against the bare loop",
     "per message, one entry found: {ratio} times the bare loop's time"},
    {"client instructions per message, against the host floor",
     "instructions per message: {ratio} times the least the host needs for the same output"},
    {"{1} threads on one node, messages/s",
     "{1} threads on one node: {ratio} times the messages/s of {1} bare loops"},
    {"speed-up of KeepConnections={1} over one connection per message, 1 thread",
     "`KeepConnections={1}`: {times} times faster than a connection per message"},
    {"speed-up of KeepConnections={1} over one connection per message, {2} threads",
     "`KeepConnections={1}`, {2} threads: {times} times the messages/s of a connection per "
     "message"},
    {"per message, a kept answer (CacheSeconds) against KeepConnections={1}, speed-up, 1 thread",
     "a kept answer (`CacheSeconds`): {times} times faster than a lookup over "
     "`KeepConnections={1}`"},
    {"{1} threads, kept answers against KeepConnections={2}, messages/s, speed-up",
     "kept answers, {1} threads: {times} times the messages/s of lookups over "
     "`KeepConnections={2}`"},
    {"peak RSS after {1} → {2} messages", "peak memory, {1} → {2} messages: {ostrel}"},
    {"definitely lost over {1} messages (memcheck)", "memory lost over {1} messages: {ostrel}"},
    {"ostrel-run instructions per message, {1} out, against the node's own",
     "ostrel-run, {1} out: {ratio} times the node's instructions per message"},
    {"peak RSS, one message of {1} small entries, ostrel-run ({2} out), against the node",
     "ostrel-run's peak memory, {1} entries, {2} out: {ratio} times the node's"},
};

// Where the headline lines start in the printed table: bench/run --readme puts what follows
// into the README, and what comes before into docs/benchmarks.md.
const char HEADLINES_MARKER[] =
    "<!-- headline figures: bench/run --readme puts them into the README -->";

// Whether `work` reads `pattern`, each {N} in it a run of letters and digits of `work` (with
// the commas between groups of digits, as in "1,000"), given in `captured` in order.
bool reads(std::string_view work, std::string_view pattern, std::vector<std::string> &captured) {
  // Checks the bound itself, so callers may pass a position past the end. The cast is needed
  // because isalnum is undefined for negative char values, which the bytes of "→" can be.
  const auto alphanumeric = [&](std::size_t at) {
    return at < work.size() && std::isalnum(static_cast<unsigned char>(work[at]));
  };
  captured.clear();
  std::size_t at = 0;
  // No step in the loop head: a placeholder advances `p` by three characters, a literal by one.
  for (std::size_t p = 0; p < pattern.size();) {
    if (pattern[p] == '{' && p + 2 < pattern.size() && pattern[p + 2] == '}') {
      // A comma is taken only inside a run and only when a letter or digit follows. "1,000" is
      // thus captured whole, while in "KeepConnections=16, 8 threads" the first capture stops at
      // "16" and the comma is left for the pattern's own text. The capture is greedy and never
      // gives characters back.
      const std::size_t start = at;
      while (alphanumeric(at) ||
             (at > start && at < work.size() && work[at] == ',' && alphanumeric(at + 1)))
        ++at;
      // A placeholder must stand for at least one character.
      if (at == start) return false;
      // Captures are stored by position; the digit between the braces is not looked at. Patterns
      // therefore have to number their placeholders from {1} in order of appearance.
      captured.emplace_back(work.substr(start, at - start));
      p += 3;
    } else {
      if (at == work.size() || work[at] != pattern[p]) return false;
      ++at;
      ++p;
    }
  }
  // Text left over in `work` is a mismatch. This keeps a pattern ending in "1 thread" from
  // accepting a row that ends in "1 threads".
  return at == work.size();
}

// Replaces each occurrence of `field`. The search resumes behind the inserted value, so a value
// that itself contained the field would not be expanded again or loop forever.
std::string filled(std::string line, const std::string &field, const std::string &value) {
  for (std::size_t at = line.find(field); at != std::string::npos;
       at = line.find(field, at + value.size()))
    line.replace(at, field.size(), value);
  return line;
}

void printHeadlines(const Report &report, std::ostream &out) {
  std::vector<std::string> lines;
  std::vector<std::string> captured;
  for (const Headline &headline : HEADLINES) {
    for (const Row &row : report.rows) {
      // `reads` has to come last and succeed before `captured` is used, since a failed match can
      // leave it partly filled.
      if (row.goal.empty() || !row.met || !reads(row.work, headline.work, captured)) continue;
      std::string line = headline.line;
      // Capture 0 fills {1}, capture 1 fills {2}. A field that the line does not mention is simply
      // not found.
      for (std::size_t n = 0; n < captured.size(); ++n)
        line = filled(line, "{" + std::to_string(n + 1) + "}", captured[n]);
      line = filled(line, "{ratio}", row.ratio ? ratioText(*row.ratio) : "");
      line = filled(line, "{times}", row.ratio ? fixed(*row.ratio, 1) : "");
      line = filled(line, "{ostrel}", row.ostrel);
      lines.push_back("- " + line + " (goal " + row.goal + ", " + verdict(row) + ")");
    }
  }
  // With no headline to show, the marker is left out as well.
  if (lines.empty()) return;
  out << '\n' << HEADLINES_MARKER << "\n\n";
  for (const std::string &line : lines) out << line << '\n';
}

}  // namespace

std::string microseconds(double seconds) { return fixed(seconds * 1e6, 1) + " µs"; }

std::string nanoseconds(double seconds) { return fixed(seconds * 1e9, 0) + " ns"; }

std::string ratioText(double ratio) { return fixed(ratio, 3); }

std::string thousands(double count) {
  // Rounding comes before grouping, so that 999.6 becomes "1000" and then "1,000".
  const std::string digits = fixed(count, 0);
  // The sign is kept out of the grouping; otherwise -123 would come out as "-,123".
  const std::size_t sign = digits.starts_with('-') ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (std::size_t at = sign; at < digits.size(); ++at) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // for "12345" that is at the 3, giving "12,345".
    if (at > sign && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

Row remarkRow(std::string work) {
  // Without ratio, goal or `met`, the table shows only the words, and printHeadlines passes the
  // row over.
  return {std::move(work), "", "", std::nullopt, "", std::nullopt, {}};
}

void judge(Row &row, const Goal &goal, double noise) {
  // Bounds from 2 up are printed with one decimal, smaller ones with two: 1.3 reads "≤ 1.30" and
  // 10 reads "≥ 10.0" for an at-least goal.
  row.goal = (goal.atMost ? "≤ " : "≥ ") + fixed(goal.bound, goal.bound >= 2 ? 1 : 2);
  // The goal is already set here, so a row without a ratio shows its goal beside an empty verdict.
  if (!row.ratio) return;
  row.met = goal.atMost ? *row.ratio <= goal.bound : *row.ratio >= goal.bound;
  // The distance is relative to the bound, which must not be zero. With a bound of 1.0 and noise
  // of 0.03, a ratio of 1.02 is 0.02 away and counts as within noise, although `met` is false.
  row.withinNoise = std::abs(*row.ratio / goal.bound - 1) <= noise;
}

void printTable(const Report &report, std::ostream &out) {
  std::vector<std::vector<std::string>> lines{
      {"work", "ostrel", "against", "ratio", "IQR of ratios", "goal", "verdict"}};
  for (const auto &row : report.rows) {
    const std::string spread =
        row.quartiles ? ratioText(row.quartiles->first) + " … " + ratioText(row.quartiles->second)
                      : "";
    lines.push_back({row.work, row.ostrel, row.bare, row.ratio ? ratioText(*row.ratio) : "", spread,
                     row.goal, verdict(row)});
  }
  if (!report.rows.empty()) printMarkdown(lines, out);
  if (!report.peers.empty()) {
    // The blank line ends the first table; without it Markdown would read the peers as more of its
    // rows.
    if (!report.rows.empty()) out << '\n';
    std::vector<std::vector<std::string>> peers{
        {"peer (same cycle, same rounds)", "per message", "peer / ostrel", "peer / bare loop"}};
    for (const auto &peer : report.peers) {
      peers.push_back({peer.peer, microseconds(peer.secondsPerMessage), ratioText(peer.overOstrel),
                       ratioText(peer.overBare)});
    }
    printMarkdown(peers, out);
  }
  // Each note brings its own leading newline, so the first one also leaves the blank line between
  // the table and the list. The newline after the loop closes the last item.
  for (const auto &note : report.notes) out << "\n- " << note;
  if (!report.notes.empty()) out << '\n';
  // Has to stay last, because whatever follows the marker is taken for the README.
  printHeadlines(report, out);
}

void writeJson(const Report &report, const std::filesystem::path &file) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto &row : report.rows) {
    // Absent optionals are written as null, so each row has the same keys. The library turns a
    // braced list of pairs that start with a string into an object, while the two quartiles, being
    // numbers, become an array.
    rows.push_back({{"work", row.work},
                    {"ostrel", row.ostrel},
                    {"bare_loop", row.bare},
                    {"ratio", row.ratio ? nlohmann::json(*row.ratio) : nlohmann::json()},
                    {"goal", row.goal.empty() ? nlohmann::json() : nlohmann::json(row.goal)},
                    {"met", row.met ? nlohmann::json(*row.met) : nlohmann::json()},
                    {"within_noise", row.withinNoise},
                    {"ratio_quartiles",
                     row.quartiles ? nlohmann::json{row.quartiles->first, row.quartiles->second}
                                   : nlohmann::json()},
                    {"detail", row.detail}});
  }
  nlohmann::json peers = nlohmann::json::array();
  for (const auto &peer : report.peers) {
    peers.push_back({{"peer", peer.peer},
                     {"seconds_per_message", peer.secondsPerMessage},
                     {"over_ostrel", peer.overOstrel},
                     {"over_bare_loop", peer.overBare}});
  }
  // `unit` ends the key names, giving "ostrel_seconds" in one curve and "ostrel_instructions" in
  // the other, so a reader cannot mix them up. A curve without points becomes an empty array.
  const auto curve = [](const std::vector<CurvePoint> &points, const char *unit) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto &point : points) {
      out.push_back({{"entries", point.entries},
                     {std::string("ostrel_") + unit, point.ostrel},
                     {std::string("bare_loop_") + unit, point.bare}});
    }
    return out;
  };
  const nlohmann::json document{
      {"settings", report.settings},
      {"rows", rows},
      {"peers", peers},
      {"per_further_entry", curve(report.perEntry, "seconds")},
      {"per_further_entry_instructions", curve(report.perEntryInstructions, "instructions")},
      {"notes", report.notes}};
  std::ofstream(file) << document.dump(2) << '\n';
}

bool drawCurve(const Report &report, const std::filesystem::path &directory) {
  // With neither curve measured, the result is false too, before any file is written.
  if (report.perEntry.empty() && report.perEntryInstructions.empty()) return false;
  // `scale` applies to the two cost columns only, not to the entry count. The heading starts with
  // #, which gnuplot skips as a comment.
  const auto write = [](const std::filesystem::path &file, const std::vector<CurvePoint> &points,
                        double scale) {
    std::ofstream out(file);
    out << "# entries  ostrel  bare_loop\n";
    for (const auto &point : points) {
      out << point.entries << ' ' << point.ostrel * scale << ' ' << point.bare * scale << '\n';
    }
  };
  const auto times = directory / "per_entry_time.dat";
  const auto instructions = directory / "per_entry_instructions.dat";
  // Seconds become microseconds, to agree with the axis label given to the panel below. Both data
  // files are written even if one curve is empty; only the script leaves that panel out.
  write(times, report.perEntry, 1e6);
  write(instructions, report.perEntryInstructions, 1);
  const auto panel = [](const std::filesystem::path &data, const char *title, const char *unit) {
    std::ostringstream text;
    // The empty file name in the second plot clause makes gnuplot reuse the file just named, this
    // time with column 3.
    text << "set title '" << title << "'\nset ylabel '" << unit << "'\n"
         << "plot '" << data.string() << "' using 1:2 with linespoints lw 2 title 'ostrel', \\\n"
         << "     '' using 1:3 with linespoints lw 2 title 'bare libldap loop'\n";
    return text.str();
  };
  // Sets both the image width and the grid, so it must equal the number of panels emitted below:
  // two curves give 1120 pixels and a 1 by 2 layout.
  const int panels =
      (report.perEntry.empty() ? 0 : 1) + (report.perEntryInstructions.empty() ? 0 : 1);
  const auto script = directory / "per_entry.gp";
  {
    // The inner block closes, and so flushes, the script before gnuplot is started on it.
    std::ofstream out(script);
    out << "set terminal pngcairo size " << 560 * panels << ",480\n"
        << "set output '" << (directory / "per_entry.png").string() << "'\n"
        << "set multiplot layout 1," << panels
        << " title 'Cost of each entry beyond the first, one message (flat is linear)'\n"
        << "set logscale x 10\nset xlabel 'entries in the result'\nset yrange [0:*]\n"
        << "set grid\nset key bottom right\n";
    if (!report.perEntry.empty()) out << panel(times, "wall time", "µs per entry");
    if (!report.perEntryInstructions.empty()) {
      out << panel(instructions, "client instructions (callgrind)", "instructions per entry");
    }
    out << "unset multiplot\n";
  }
  return runToEnd({"gnuplot", script.string()}, {}, directory / "gnuplot.log").exitCode == 0;
}

}  // namespace ostrel::bench
