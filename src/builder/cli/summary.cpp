/*
 * Turns the figures of a finished build into text: a table of modules, the summary of a create run
 * for people or as JSON, and the short forms for quiet runs. Nothing is printed here; each
 * function returns a string. The table is built in two passes, because a column's width is known
 * only once all its cells are. The create summary is put together from small helpers for rows,
 * lists and patches, and text and JSON take their totals from the same CreateSummary. Names in the
 * text forms pass through shownName or shownNames, those in JSON through jsonText.
 */
#include "builder/cli/summary.h"

#include <algorithm>
#include <cstdio>

#include "builder/base/shown_text.h"

namespace zpt {
namespace {

// These ten stand in the order of the cells in row(). summaryTable sizes its widths by this list
// and indexes them by cell, so a row with more cells than headings would write past the end.
const std::vector<std::string> kHeadings = {"module", "OLD",     "NEW",      "size",   "block",
                                            "CopyOld", "MergeOld", "SeekOld", "Literal", "of NEW"};

// The four counts follow the headings: index 0 is CopyOld, 1 MergeOld, 2 SeekOld and 3 Literal.
std::vector<std::string> row(const ModuleReport& m) {
  return {shownName(m.name),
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
    // The subtraction is unsigned, so no cell may be longer than its width; summaryTable ensures
    // that by taking the largest cell of each column.
    const std::string pad(widths[c] - cells[c].size(), ' ');
    out += c == 0 ? cells[c] + pad : "  " + pad + cells[c];
  }
  return out + "\n";
}

}  // namespace

// 250 bytes for a NEW of 1000 give "25.00%". A module larger than its NEW goes over 100%. An empty
// NEW is answered first, as there is nothing to divide by.
std::string shareOfNew(uint64_t moduleSize, uint64_t newSize) {
  if (newSize == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(moduleSize) /
                                                 static_cast<double>(newSize));
  return text;
}

// The headings are the first row, so they count towards the widths like any other cells. The notes
// come after the table and leave its columns alone.
std::string summaryTable(const std::vector<ModuleReport>& modules) {
  std::vector<std::vector<std::string>> rows = {kHeadings};
  for (const ModuleReport& m : modules) rows.push_back(row(m));
  std::vector<std::size_t> widths(kHeadings.size());
  for (const auto& cells : rows) {
    for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  std::string out;
  for (const auto& cells : rows) out += line(cells, widths);
  for (const ModuleReport& m : modules) {
    if (m.literalsPastReach > 0) {
      out += shownName(m.name) +
             ": OLD is larger than 16 MiB: " + std::to_string(m.literalsPastReach) +
             " bytes past 16 MiB stored as literals\n";
    }
  }
  return out;
}

namespace {

// Makes a row exactly 80 wide: 2 for the list's prefix, 7 for the kind, 33, 10, 12 and 8 for the
// cells, and 2 for each of the four gaps.
constexpr std::size_t kNameColumns = 33;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, 0x80 to 0xBF.
bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Long names lose their middle: the first folders and the file's own name
// tell files apart. The cuts fall between characters, never inside one.
std::string fitName(const std::string& name) {
  if (name.size() <= kNameColumns) return name + std::string(kNameColumns - name.size(), ' ');
  // A name of 40 bytes keeps bytes 0 to 14 and 25 to 39, and with the dots that makes 33. The
  // loops below move the head back and the tail forward, so they can only shorten the result.
  std::size_t head = (kNameColumns - 3) / 2;
  std::size_t tail = name.size() - (kNameColumns - 3 - head);
  while (head > 0 && continuesCharacter(name[head])) --head;
  while (tail < name.size() && continuesCharacter(name[tail])) ++tail;
  return name.substr(0, head) + "..." + name.substr(tail);
}

// Text that is too long comes back whole: a huge number widens its row rather than losing digits.
std::string rightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A module's row, and for a file made from another a second line naming it.
std::string moduleRow(const ModuleReport& m, const std::string& from, bool chained) {
  // `chained` wins over `from`: a chain module made from another file is marked as a chain but
  // still gets the second line.
  const char* kind = chained ? "chain  " : from.empty() ? "patched" : "created";
  std::string row = std::string(kind) + "  " + fitName(shownName(m.name)) + "  " +
                    rightAligned(std::to_string(m.newSize), 10) + "  " +
                    rightAligned(std::to_string(m.moduleSize), 12) + "  " +
                    rightAligned(shareOfNew(m.moduleSize, m.newSize), 8);
  // Both lines form one entry, so listedLines counts them as one and puts its prefix before the
  // first only. The 13 spaces allow for that and set "from" two columns right of the name.
  if (!from.empty()) row += "\n             from " + shownName(from);
  return row;
}

std::string moduleRows(const CreateSummary& s, bool verbose) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < s.modules.size(); ++i) {
    // The three lists run in parallel, so createdFrom and chained need an entry for each module,
    // an empty string or false where nothing applies.
    rows.push_back(moduleRow(s.modules[i], s.createdFrom[i], s.chained[i]));
  }
  // Spaced by hand to the widths in moduleRow; a change to one needs the other.
  return "  kind     " + fitName("module") + "   NEW bytes  module bytes    of NEW\n" +
         listedLines(rows, "  ", verbose);
}

uint64_t patchBytes(const CreateSummary& s) {
  uint64_t total = 0;
  for (const PatchFileReport& p : s.patches) total += p.bytes;
  return total;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A single patch needs no number; several are numbered from 1 in the order of the list, which is
// the order to run them in.
std::string patchLines(const CreateSummary& s) {
  if (s.patches.size() == 1) {
    return "patch " + shownName(s.patches[0].path) + ": " + std::to_string(s.patches[0].bytes) +
           " bytes\n";
  }
  std::string out = std::to_string(s.patches.size()) + " patches; run them in this order:\n";
  for (std::size_t i = 0; i < s.patches.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ". " + shownName(s.patches[i].path) + ": " +
           std::to_string(s.patches[i].modules) + " module" +
           (s.patches[i].modules == 1 ? "" : "s") + ", " +
           std::to_string(s.patches[i].bytes) + " bytes\n";
  }
  return out;
}

}  // namespace

std::string quietPatchLines(const CreateSummary& s) {
  if (s.patches.size() < 2) return {};
  std::string out = std::to_string(s.patches.size()) + " patches; run them in this order:\n";
  for (std::size_t i = 0; i < s.patches.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ". " + shownName(s.patches[i].path) + "\n";
  }
  return out;
}

// Verbose gives one line per item, otherwise one line for all. Two paths not covered and one file
// left in place give "zpt: 2 paths not covered, 1 file left in place (only in OLD); -v lists
// them".
std::string quietUndoneText(const CreateSummary& s, bool verbose) {
  if (verbose) {
    std::string out;
    for (const std::string& name : s.leftInPlace) {
      out += "zpt: left in place (only in OLD): " + shownName(name) + "\n";
    }
    for (const NotCovered& n : s.notCovered) {
      out += "zpt: not covered: " + shownName(n.path + ": " + n.reason) + "\n";
    }
    for (const std::string& warning : s.permissionWarnings) {
      out += "zpt: warning: " + shownName(warning) + "\n";
    }
    return out;
  }
  std::vector<std::string> counts;
  // Kinds with nothing to report add no entry, so an empty `counts` means that nothing was left
  // undone.
  const auto count = [&counts](std::size_t n, const std::string& one, const std::string& many) {
    if (n > 0) counts.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
  };
  count(s.notCovered.size(), "path not covered", "paths not covered");
  count(s.leftInPlace.size(), "file left in place (only in OLD)",
        "files left in place (only in OLD)");
  count(s.permissionWarnings.size(), "permission change not carried over",
        "permission changes not carried over");
  if (counts.empty()) return {};
  std::string line = "zpt: ";
  for (std::size_t i = 0; i < counts.size(); ++i) line += (i ? ", " : "") + counts[i];
  return line + "; -v lists them\n";
}

// Fifteen lines come out as 12 and "… and 3 more"; exactly 12 get no closing line. Lines are used
// as given, so callers escape the names in them first.
std::string listedLines(const std::vector<std::string>& lines, const std::string& prefix,
                        bool verbose) {
  const std::size_t shown = verbose ? lines.size() : std::min(lines.size(), kListedLines);
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) out += prefix + lines[i] + "\n";
  if (shown < lines.size()) {
    out += prefix + "… and " + std::to_string(lines.size() - shown) + " more (-v lists them)\n";
  }
  return out;
}

std::string createSummaryText(const CreateSummary& s, bool verbose) {
  std::string out = "patched " + std::to_string(s.patchedFiles) + ", created " +
                    std::to_string(s.createdFiles) + ", left in place " +
                    std::to_string(s.leftInPlace.size()) + ", not covered " +
                    std::to_string(s.notCovered.size()) + ", identical " +
                    std::to_string(s.identical) + "\n";
  out += "NEW " + std::to_string(s.newBytes) + " bytes, of which changed and new files " +
         std::to_string(s.madeBytes) + " bytes\n";
  // The share is of the changed and new files, not of all of NEW; when none were made it reads
  // "-".
  out += "patch " + std::to_string(patchBytes(s)) + " bytes (" +
         shareOfNew(patchBytes(s), s.madeBytes) + " of changed and new), " + seconds(s.seconds) +
         " s\n\n";
  out += moduleRows(s, verbose);
  // The lists from here on are left out with their headings when empty.
  if (!s.chainNotes.empty()) {
    out += "\nchains (files over 16 MiB, rebuilt a region at a time):\n" +
           listedLines(shownNames(s.chainNotes), "  ", verbose);
  }
  if (!s.leftInPlace.empty()) {
    out += "\nleft in place (only in OLD; a patch deletes nothing):\n" +
           listedLines(shownNames(s.leftInPlace), "  ", verbose);
  }
  if (!s.notCovered.empty()) {
    std::vector<std::string> lines;
    for (const NotCovered& n : s.notCovered) lines.push_back(shownName(n.path + ": " + n.reason));
    out += "\nnot covered:\n" + listedLines(lines, "  ", verbose);
  }
  return out + "\n" + patchLines(s);
}

// Lists are given in full here, and names go in as they are stored, since jsonText does the
// quoting.
std::string createSummaryJson(const CreateSummary& s) {
  auto texts = [](const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + jsonText(list[i]);
    return out + "]";
  };
  std::string out = "{\n  \"schema\": " + std::to_string(kJsonSchema) + ",\n  \"patches\": [";
  for (std::size_t i = 0; i < s.patches.size(); ++i) {
    out += std::string(i ? "," : "") + "\n    {\"part\": " + std::to_string(i + 1) +
           ", \"path\": " + jsonText(s.patches[i].path) +
           ", \"bytes\": " + std::to_string(s.patches[i].bytes) +
           ", \"modules\": " + std::to_string(s.patches[i].modules) + "}";
  }
  out += "\n  ],\n  \"modules\": [";
  for (std::size_t i = 0; i < s.modules.size(); ++i) {
    const ModuleReport& m = s.modules[i];
    // A file made from another has that file as its "old"; a patched one repeats its own name
    // there.
    const bool created = !s.createdFrom[i].empty();
    const char* kind = s.chained[i] ? "chain" : created ? "created" : "patched";
    out += std::string(i ? "," : "") + "\n    {\"kind\": \"" + kind +
           "\", \"name\": " + jsonText(m.name) +
           ", \"old\": " + jsonText(created ? s.createdFrom[i] : m.name) +
           ", \"old_bytes\": " + std::to_string(m.oldSize) +
           ", \"new_bytes\": " + std::to_string(m.newSize) +
           ", \"module_bytes\": " + std::to_string(m.moduleSize) +
           ", \"block_size\": " + std::to_string(m.blockSize) + "}";
  }
  out += "\n  ],\n  \"left_in_place\": " + texts(s.leftInPlace) + ",\n  \"not_covered\": [";
  for (std::size_t i = 0; i < s.notCovered.size(); ++i) {
    out += std::string(i ? ", " : "") + "{\"path\": " + jsonText(s.notCovered[i].path) +
           ", \"reason\": " + jsonText(s.notCovered[i].reason) + "}";
  }
  out += "],\n  \"chains\": " + texts(s.chainNotes) + ",\n  \"warnings\": " +
         texts(s.warnings) + ",\n  \"totals\": {\"patched\": " +
         std::to_string(s.patchedFiles) + ", \"created\": " +
         std::to_string(s.createdFiles) + ", \"left_in_place\": " +
         std::to_string(s.leftInPlace.size()) + ", \"not_covered\": " +
         std::to_string(s.notCovered.size()) + ", \"identical\": " +
         std::to_string(s.identical) + ", \"new_bytes\": " + std::to_string(s.newBytes) +
         ", \"made_bytes\": " + std::to_string(s.madeBytes) +
         ", \"patch_bytes\": " + std::to_string(patchBytes(s)) + "},\n  \"elapsed_seconds\": " +
         seconds(s.seconds) + "\n}\n";
  return out;
}

}  // namespace zpt
