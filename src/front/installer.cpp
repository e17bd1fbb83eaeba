#include "front/installer.h"

#include <cstdint>

#include "engine/known_sums.h"
#include "engine/patcher.h"
#include "front/listing.h"
#include "front/module_directory.h"
#include "front/options.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

constexpr int kExitUsage = 0;
constexpr int kExitListed = 0;
constexpr int kExitHeaderFault = 0;
constexpr int kExitInstalled = 1;
// 1 means success, so running out of memory takes the one free code.
constexpr int kExitOutOfMemory = 5;
constexpr int kExitBadArgument = 100;
constexpr int kExitBadExecutable = 101;

void show(const std::string& text) { platform::writeConsole(text); }

void showBanner() {
  show(std::string("\r\nZPT SPU V") + format::kVersionText + " - ZPT Self Patch Utility (" +
       platform::systemName() + ")\r\n");
}

void showUsage() {
  show("\r\nUsage:\r\n"
       "This program is an auto-installing patch, just type the\r\n"
       "name of this file to install the patches it contains.\r\n"
       "Use -V switch to view contents of this archive.\r\n"
       "Use -P<pwd> to install password protected modules.\r\n");
}

void listModules(const std::string& executable, const std::vector<uint32_t>& offsets,
                 const std::string& password) {
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Patcher patcher;
    patcher.setPassword(password);
    patcher.setModuleOffset(offsets[i]);
    patcher.setVerbose(1);
    patcher.readListingHeader(executable);
    show(listingLine(static_cast<unsigned>(i + 1), patcher));
  }
}

// For each module, whether a later one writes its NEW name again, as chains
// of modules for large files do with their scratch files. A module whose
// header cannot be read writes no name.
std::vector<bool> newNamesWrittenAgain(const std::string& executable,
                                       const std::vector<uint32_t>& offsets) {
  std::vector<std::string> newNames(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Patcher patcher;
    patcher.setModuleOffset(offsets[i]);
    if (patcher.readListingHeader(executable) == ListingRead::Read) {
      newNames[i] = patcher.newName();
    }
  }
  std::vector<bool> writtenAgain(offsets.size(), false);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    for (std::size_t later = i + 1; later < offsets.size() && !newNames[i].empty(); ++later) {
      if (newNames[later] == newNames[i]) writtenAgain[i] = true;
    }
  }
  return writtenAgain;
}

int installModules(const std::string& executable, const std::vector<uint32_t>& offsets,
                   const std::string& password) {
  int result = 0;
  const std::vector<bool> writtenAgain = newNamesWrittenAgain(executable, offsets);
  const std::string count = std::to_string(offsets.size());
  KnownSums sums;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Patcher patcher;
    patcher.setPassword(password);
    patcher.setModuleOffset(offsets[i]);
    patcher.setVerbose(1);
    patcher.setKnownSums(&sums);
    patcher.setNewFileReplacedLater(writtenAgain[i]);
    show("\r\nModule #" + std::to_string(i + 1) + " of " + count + "\r\n");
    std::string oldNameOverride;
    std::string newNameOverride;
    const PatchStatus status = patcher.installModule(executable, oldNameOverride, newNameOverride);
    if (status == PatchStatus::HeaderFault) {
      result = kExitHeaderFault;
      break;
    }
    if (status == PatchStatus::Ok) {
      result = kExitInstalled;
      continue;
    }
    show(std::string(patcher.statusMessage()) + "\r\n");
    result = status == PatchStatus::OutOfMemory ? kExitOutOfMemory : static_cast<int>(status);
  }
  platform::flushDeferredFiles();
  return result;
}

}  // namespace

int runInstaller(const std::vector<std::string>& arguments) {
  return runInstaller(arguments, platform::executablePath());
}

int runInstaller(const std::vector<std::string>& arguments, const std::string& executable) {
  showBanner();
  const Options options = parseOptions(arguments);
  if (options.outcome != Options::Outcome::Run) {
    showUsage();
    return options.outcome == Options::Outcome::Usage ? kExitUsage : kExitBadArgument;
  }
  std::optional<std::vector<uint32_t>> offsets;
  {
    const auto file = platform::InputFile::open(executable);
    if (!file) {
      show("Can't open " + executable + " !\r\n");
      return kExitBadExecutable;
    }
    offsets = readModuleDirectory(*file);
  }
  if (!offsets) {
    show("Internal error: file corrupted!\r\n");
    return kExitBadExecutable;
  }
  if (options.listing) {
    listModules(executable, *offsets, options.password);
    return kExitListed;
  }
  return installModules(executable, *offsets, options.password);
}

}  // namespace zpt
