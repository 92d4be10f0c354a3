/*
 * Lays an EvaluationReport out as markdown. markdownReport opens with a one-line summary of the
 * first section, then gives each section its heading, its table from markdownTable and its notes.
 * cell decides how a value reads from its row's figure, for the tables and the summary alike.
 */
#include "evaluation/MarkdownTable.h"

#include <cmath>
#include <cstdio>

namespace {

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string cell(Figure figure, const std::optional<double>& value) {
  if (!value) return "–";
  switch (figure) {
    case Figure::decibels:
      return printed("%+.2f", *value);
    case Figure::keptShare:
      // The logarithm needs a share above zero, so 0 is printed alone; 0.5 reads "0.50 (-3.0 dB)".
      return printed("%.2f", *value) + (*value > 0 ? printed(" (%+.1f dB)", 10 * std::log10(*value)) : "");
    case Figure::realTime:
      return printed("%.3f", *value);
  }
  return "";
}

std::string line(const std::vector<std::string>& cells) {
  std::string text = "|";
  for (const std::string& c : cells) text += " " + c + " |";
  return text + "\n";
}

// The first table's first row in a sentence: what to compare at a glance.
std::string headline(const SectionReport& section) {
  // The caller must make sure there is a first row.
  const TableRow& row = section.table.rows.front();
  std::string text = "**" + section.title + ", " + row.label + ":**";
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (section.table.systems[i] == "unprocessed") continue;
    // Only the bare heading ends in '*', so the first system follows a space and later ones a
    // semicolon.
    text += (text.back() == '*' ? " " : "; ") + section.table.systems[i] + " " + cell(row.figure, row.values[i]);
  }
  return text + ".\n";
}

}  // namespace

std::string markdownTable(const EvaluationTable& table) {
  std::vector<std::string> header{"measure", "items"};
  // Needs as many cells as the header; "---:" aligns a column to the right.
  std::vector<std::string> rule{"---", "---:"};
  for (const std::string& system : table.systems) {
    header.push_back(system);
    rule.push_back("---:");
  }
  std::string text = line(header) + line(rule);
  for (const TableRow& row : table.rows) {
    std::vector<std::string> cells{row.label, std::to_string(row.items)};
    for (const auto& value : row.values) cells.push_back(cell(row.figure, value));
    text += line(cells);
  }
  return text;
}

std::string markdownReport(const EvaluationReport& report, const std::string& about) {
  std::string text = "# Evaluation\n\n" + about + "\n";
  if (!report.sections.empty() && !report.sections.front().table.rows.empty())
    text += "\n" + headline(report.sections.front());
  for (const SectionReport& section : report.sections) {
    char minutes[32];
    // 210 items of 3 s are 630 s and read "10.5".
    std::snprintf(minutes, sizeof minutes, "%.1f", section.audioSeconds / 60);
    text += "\n## " + section.title + "\n\n" + std::to_string(section.items) + " items, " + minutes +
            " minutes of audio. " + section.about + "\n\n" + markdownTable(section.table);
    // The blank line ends the table; without it the first note would be read as another row.
    if (!section.table.notes.empty()) text += "\n";
    for (const std::string& note : section.table.notes) text += note + "\n";
  }
  if (!report.notes.empty()) text += "\n";
  for (const std::string& note : report.notes) text += note + "\n";
  return text;
}
