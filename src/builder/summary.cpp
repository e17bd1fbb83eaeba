/*
 * Formats module reports as a text table. All rows, headings included, are first turned into
 * cells, because the column widths are known only once every cell has been measured; the lines are
 * joined after that.
 */
#include "builder/summary.h"

#include <algorithm>
#include <cstdio>

namespace zpt {
namespace {

// Must keep the order and number of the cells in row(): summaryTable sizes its widths from this
// list and indexes them by cell.
const std::vector<std::string> kHeadings = {"module", "OLD",     "NEW",      "size",   "block",
                                            "CopyOld", "MergeOld", "SeekOld", "Literal", "of NEW"};

std::vector<std::string> row(const ModuleReport& m) {
  return {m.name,
          std::to_string(m.oldSize),
          std::to_string(m.newSize),
          std::to_string(m.moduleSize),
          std::to_string(m.blockSize),
          std::to_string(m.blocksPerMode[0]),
          std::to_string(m.blocksPerMode[1]),
          std::to_string(m.blocksPerMode[2]),
          std::to_string(m.blocksPerMode[3]),
          shareOfNew(m.moduleSize, m.newSize)};
}

// The first column is aligned left, the numbers right.
std::string line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string out;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    // Each width must be at least the cell's length, or the unsigned subtraction wraps to a huge
    // count.
    const std::string pad(widths[c] - cells[c].size(), ' ');
    out += c == 0 ? cells[c] + pad : "  " + pad + cells[c];
  }
  return out + "\n";
}

}  // namespace

std::string shareOfNew(uint64_t moduleSize, uint64_t newSize) {
  // Avoids a division by zero; otherwise a module of 250 bytes for a NEW of 1000 gives "25.00%".
  if (newSize == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(moduleSize) /
                                                 static_cast<double>(newSize));
  return text;
}

std::string summaryTable(const std::vector<ModuleReport>& modules) {
  std::vector<std::vector<std::string>> rows = {kHeadings};
  for (const ModuleReport& m : modules) rows.push_back(row(m));
  std::vector<std::size_t> widths(kHeadings.size());
  for (const auto& cells : rows) {
    for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  std::string out;
  for (const auto& cells : rows) out += line(cells, widths);
  // The notes follow the whole table and take no part in the column widths.
  for (const ModuleReport& m : modules) {
    if (m.literalsPastReach > 0) {
      out += m.name + ": OLD is larger than 16 MiB: " + std::to_string(m.literalsPastReach) +
             " bytes past 16 MiB stored as literals\n";
    }
  }
  return out;
}

}  // namespace zpt
