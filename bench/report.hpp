// What one run of the suite found: the table of goals, the peers, the per-entry curve.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::bench {

// One line of the table: a piece of work, both sides' figures as printed, and the verdict.
struct Row {
  std::string work;
  std::string ostrel;
  std::string bare;
  std::optional<double> ratio;  // the figure that the goal is about
  std::string goal;             // empty when the row is context only
  std::optional<bool> met;
  nlohmann::json detail;  // the raw numbers behind the printed figures
  // Timed rows: the interquartile range of the rounds' ratios, and whether the noise row's
  // spread covers the gap between the ratio and the goal (then neither met nor missed).
  std::optional<std::pair<double, double>> quartiles = std::nullopt;
  bool withinNoise = false;
};

// A row of words alone, such as a measurement that the loaded module cannot run.
Row remarkRow(std::string work);

// A goal on a row's ratio: at most or at least `bound`.
struct Goal {
  bool atMost = true;
  double bound = 1.0;
};

// Sets the row's goal and verdict from its ratio. `noise` is the relative spread of the
// comparable noise row (0 for counts, which repeat exactly): a ratio within that fraction
// of the bound is "within noise", whichever side of it it falls.
void judge(Row &row, const Goal &goal, double noise = 0);

// A scripting peer doing the same cycle, measured in the same rounds as the node.
struct PeerRow {
  std::string peer;
  double secondsPerMessage = 0;
  double overOstrel = 0;
  double overBare = 0;
};

// Cost per entry at one result size, for the curve: seconds, or instructions.
struct CurvePoint {
  int entries = 0;
  double ostrel = 0;
  double bare = 0;
};

struct Report {
  nlohmann::json settings;
  std::vector<Row> rows;
  std::vector<PeerRow> peers;
  std::vector<CurvePoint> perEntry;  // wall time
  std::vector<CurvePoint> perEntryInstructions;
  std::vector<std::string> notes;  // what a reader needs to read the figures
};

// Figures as the table prints them.
std::string microseconds(double seconds);
std::string nanoseconds(double seconds);
std::string ratioText(double ratio);
std::string thousands(double count);

// The table as Markdown, so that it can go into docs/benchmarks.md as printed, and after it
// the README's line for each headline figure, with its goal and verdict.
void printTable(const Report &report, std::ostream &out);
void writeJson(const Report &report, const std::filesystem::path &file);
// Draws the per-entry costs against result size with gnuplot; false when gnuplot failed.
bool drawCurve(const Report &report, const std::filesystem::path &directory);

}  // namespace ostrel::bench
