// Prints the table, writes the JSON beside it and plots the per-entry curve.
#include "bench/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/subprocess.hpp"

namespace ostrel::bench {
namespace {

// The precision comes in through `%.*f`, and snprintf stops at the buffer's end, so a text longer
// than 63 characters is cut rather than written past it.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The order of the tests matters: judge sets `met` even when the ratio lies within the noise, so
// the noise test has to come before met or missed. A row without a goal or without a ratio has no
// `met` and gets an empty cell.
std::string verdict(const Row &row) {
  if (!row.met) return "";
  if (row.withinNoise) return "within noise";
  return *row.met ? "met" : "MISSED";
}

// Columns line up by characters, not bytes: "µs", "≤" and "→" take one column each.
std::size_t displayWidth(const std::string &text) {
  std::size_t width = 0;
  // In UTF-8 the second and later bytes of a character have the form 10xxxxxx, which the mask
  // turns into 0x80. Counting the other bytes counts characters: "µs" is three bytes but gives 2.
  for (const char byte : text) width += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return width;
}

// Works in two passes, since a column's width is known only once each line has been measured.
// `lines` must hold at least the heading, because front() is read without a check.
void printMarkdown(const std::vector<std::vector<std::string>> &lines, std::ostream &out) {
  std::vector<std::size_t> widths;
  for (const auto &line : lines) {
    // Lines may differ in length: the list of widths only grows, and a new column starts at width
    // 0.
    widths.resize(std::max(widths.size(), line.size()));
    for (std::size_t column = 0; column < line.size(); ++column) {
      widths[column] = std::max(widths[column], displayWidth(line[column]));
    }
  }
  auto print = [&](const std::vector<std::string> &line) {
    out << '|';
    for (std::size_t column = 0; column < widths.size(); ++column) {
      const std::string cell = column < line.size() ? line[column] : "";
      // The subtraction cannot wrap below zero, because the first pass made each width at least
      // that of the widest cell in its column.
      out << ' ' << cell << std::string(widths[column] - displayWidth(cell), ' ') << " |";
    }
    out << '\n';
  };
  print(lines.front());
  out << '|';
  // The 2 stands for the blank on either side of a cell, so the rule lines up with the rows.
  for (const auto width : widths) out << std::string(width + 2, '-') << '|';
  out << '\n';
  for (std::size_t line = 1; line < lines.size(); ++line) print(lines[line]);
}

}  // namespace

std::string microseconds(double seconds) { return fixed(seconds * 1e6, 1) + " µs"; }

std::string nanoseconds(double seconds) { return fixed(seconds * 1e9, 0) + " ns"; }

std::string ratioText(double ratio) { return fixed(ratio, 3); }

// Rounds to a whole number first, then groups the digits as text.
std::string thousands(double count) {
  const std::string digits = fixed(count, 0);
  const std::size_t sign = digits.starts_with('-') ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (std::size_t at = sign; at < digits.size(); ++at) {
    // A comma goes in wherever the digits left are a multiple of three, except before the first
    // digit: 1234567 gets one with 6 and one with 3 left, giving 1,234,567. Starting after the
    // sign keeps -123456 from becoming -,123,456.
    if (at > sign && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

Row remarkRow(std::string work) {
  return {std::move(work), "", "", std::nullopt, "", std::nullopt, {}};
}

void judge(Row &row, const Goal &goal, double noise) {
  // Bounds from 2 up show one decimal and smaller ones two, so 1.5 prints as "≤ 1.50" and 2 as "≤
  // 2.0".
  row.goal = (goal.atMost ? "≤ " : "≥ ") + fixed(goal.bound, goal.bound >= 2 ? 1 : 2);
  // A row without a ratio still shows its goal, but its verdict stays blank.
  if (!row.ratio) return;
  row.met = goal.atMost ? *row.ratio <= goal.bound : *row.ratio >= goal.bound;
  // The distance is relative to the bound, which therefore must not be zero. With a bound of 1.5
  // and noise of 0.03, a ratio of 1.53 is 0.02 away and counts as within noise. With noise 0 only
  // a ratio equal to the bound does.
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
  // The newline comes before each note, which leaves a blank line between a table and the list;
  // the last note is closed after the loop.
  for (const auto &note : report.notes) out << "\n- " << note;
  if (!report.notes.empty()) out << '\n';
}

// Keeps the numbers unrounded, unlike the table. A missing optional or an empty goal becomes null
// rather than a missing key, so each row has the same keys. `met` keeps its value within the noise
// too, so it has to be read together with `within_noise`.
void writeJson(const Report &report, const std::filesystem::path &file) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto &row : report.rows) {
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
  // The unit becomes part of the key, as in `ostrel_seconds`, so the two curves can't be mistaken
  // for each other.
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
  // With no points at all it returns before it writes a file or starts gnuplot.
  if (report.perEntry.empty() && report.perEntryInstructions.empty()) return false;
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
  // Seconds become microseconds here to match the panel's "µs per entry" label; instruction counts
  // go out as they are.
  write(times, report.perEntry, 1e6);
  write(instructions, report.perEntryInstructions, 1);
  // In gnuplot the empty name '' repeats the previous data file, so columns 2 and 3 of one file
  // give the two lines of a panel.
  const auto panel = [](const std::filesystem::path &data, const char *title, const char *unit) {
    std::ostringstream text;
    text << "set title '" << title << "'\nset ylabel '" << unit << "'\n"
         << "plot '" << data.string() << "' using 1:2 with linespoints lw 2 title 'ostrel', \\\n"
         << "     '' using 1:3 with linespoints lw 2 title 'bare libldap loop'\n";
    return text.str();
  };
  // A curve without points gets no panel, so the picture is 560 or 1120 pixels wide.
  const int panels =
      (report.perEntry.empty() ? 0 : 1) + (report.perEntryInstructions.empty() ? 0 : 1);
  const auto script = directory / "per_entry.gp";
  {
    // The inner block closes the stream, so the script is complete on disk before gnuplot reads
    // it.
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
