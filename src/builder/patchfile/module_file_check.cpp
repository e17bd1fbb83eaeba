/*
 * Finds the first reason why a module file should not be packed, or returns an empty text. The
 * tests in moduleFileFault run from the most basic to the most derived, each relying on those
 * before it, so their order matters. limitFault is called once a limit is known to be broken and
 * works out which one.
 */
#include "builder/patchfile/module_file_check.h"

#include "module/format.h"

namespace zpt {
namespace {

std::string number(uint64_t value) { return std::to_string(value); }

// Which of the format's limits the header breaks; see withinLimits().
std::string limitFault(const ModuleHeader& header, uint64_t controlBytesAvailable) {
  if (header.blockSize > format::kMaxBlockSize) {
    return "has blocks of " + number(header.blockSize) + " bytes; the installer takes at most " +
           number(format::kMaxBlockSize);
  }
  if (header.commentLength > format::kMaxCommentLength) {
    return "has a comment of " + number(header.commentLength) + " bytes; at most " +
           number(format::kMaxCommentLength) + " are allowed";
  }
  if (header.controlLength > controlBytesAvailable) {
    return "is cut short: its control stream needs " + number(header.controlLength) + " bytes, " +
           number(controlBytesAvailable) + " are left";
  }
  // Reached by elimination: the other limits hold, so what remains is a control stream too short
  // for the number of blocks. A limit added to withinLimits() needs its own test above, or it
  // would be reported as this one.
  return "is damaged: its control stream of " + number(header.controlLength) +
         " bytes cannot hold its " + number(header.blockCount) + " blocks";
}

}  // namespace

std::string moduleFileFault(const ModuleInfo& info, uint64_t fileSize) {
  const ModuleHeader& header = info.header;
  // Comes first because the other fields mean nothing in a file of another kind.
  if (!magicMatches(header)) return "is not a module";
  if (!versionMatches(header)) {
    return std::string("is a module of another format version (not ") + format::kVersionText + ")";
  }
  const uint64_t frontSize = format::kHeaderSize + uint64_t{header.textsLength()};
  if (!info.complete) {
    return "is cut short: its header and texts need " + number(frontSize) +
           " bytes, the file has " + number(fileSize);
  }
  if (!info.checkWordsHold) return "is damaged: its header fails its check words";
  // The subtraction is unsigned and would wrap for a file shorter than its header and texts, so it
  // must stay behind the test of info.complete.
  if (!info.withinLimits) return limitFault(header, fileSize - frontSize);
  // A missing census is no fault: the module passes without its blocks being counted.
  if (info.census && !info.census->complete) {
    return "is cut short: its blocks need more control bits than its control stream holds";
  }
  // A module size of 1200 in a file of 1000 bytes reports 200 bytes missing. Extra bytes after the
  // module are accepted.
  if (info.moduleSize && *info.moduleSize > fileSize) {
    return "is cut short: its literal stream ends " + number(*info.moduleSize - fileSize) +
           " bytes past the end of the file";
  }
  return "";
}

}  // namespace zpt
