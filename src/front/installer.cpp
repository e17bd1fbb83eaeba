#include "front/installer.h"

#include <cstdint>

#include "engine/known_sums.h"
#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "engine/run_state.h"
#include "front/listing.h"
#include "front/module_directory.h"
#include "front/options.h"
#include "front/run_outcome.h"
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

void listModules(SourceStream& archive, const std::vector<uint32_t>& offsets,
                 const std::string& password) {
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Patcher patcher;
    patcher.setPassword(password);
    patcher.setModuleOffset(offsets[i]);
    patcher.setVerbose(1);
    patcher.readListingHeader(archive);
    show(listingLine(static_cast<unsigned>(i + 1), patcher));
  }
}

// What the run learns of its modules before the first one is installed: for
// each, whether a later one writes its NEW name again, as chains of modules
// for large files do with their scratch files, and the contents all of them
// know. A module whose header or names cannot be read adds nothing.
struct ModuleSurvey {
  std::vector<uint8_t> writtenAgain;  // 1 where a later module does
  // Each module's part in a chain, and the file that chain ends in.
  std::vector<ChainRole> chainRoles;
  std::vector<std::string> chainEnds;
  RunState state;
};

struct SurveyedModule {
  std::string oldName;
  std::string newName;
  uint32_t oldCrc = 0;
  uint32_t newCrc = 0;
  uint32_t newSize = 0;
};

// A module's NEW is a chain's stage when the next module reads it as OLD,
// with the contents it makes, and a later one replaces it again; a run of
// such links ends with the module that reads the last stage and writes a
// file that is none. Stages lie beside the file the chain ends in, where
// the decoded bytes of all its links are written. Only stages larger than
// the part of OLD a module reaches at will are held: below that, a module
// copies too little of its OLD for a description to spare anything.
void findChains(const std::vector<SurveyedModule>& modules, ModuleSurvey& survey) {
  const std::size_t count = modules.size();
  survey.chainRoles.assign(count, ChainRole::None);
  survey.chainEnds.assign(count, {});
  // The chain's end replaces its first OLD while the stages still read it.
  if (!platform::openFilesCanBeReplaced()) return;
  const auto feedsNext = [&](std::size_t i) {
    return i + 1 < count && survey.writtenAgain[i] && !modules[i].newName.empty() &&
           modules[i].newSize > format::kOldInMemory &&
           modules[i + 1].oldName == modules[i].newName &&
           modules[i + 1].oldCrc == modules[i].newCrc;
  };
  for (std::size_t first = 0; first < count;) {
    std::size_t end = first;
    while (feedsNext(end)) ++end;
    const bool besideEnd = [&] {
      for (std::size_t i = first; i < end; ++i) {
        if (platform::folderOf(modules[i].newName) != platform::folderOf(modules[end].newName)) {
          return false;
        }
      }
      return true;
    }();
    if (end > first && besideEnd && !survey.writtenAgain[end]) {
      for (std::size_t i = first; i <= end; ++i) {
        survey.chainRoles[i] = i == end ? ChainRole::End : ChainRole::Link;
        survey.chainEnds[i] = modules[end].newName;
      }
    }
    first = end + 1;
  }
}

void surveyModules(SourceStream& archive, const std::vector<uint32_t>& offsets,
                   ModuleSurvey& survey) {
  std::vector<SurveyedModule> modules(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    archive.seek(offsets[i]);
    ModuleHeader header;
    ModuleTexts texts;
    if (!readModuleHeader(archive, header) || !readModuleTexts(archive, header, texts)) continue;
    modules[i] = {texts.oldName, texts.newName, header.oldCrc, header.newCrc, header.newSize};
    survey.state.noteKnownContents(header.oldCrc);
    survey.state.noteKnownContents(header.newCrc);
  }
  survey.writtenAgain.assign(offsets.size(), 0);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    for (std::size_t later = i + 1; later < offsets.size() && !modules[i].newName.empty(); ++later) {
      if (modules[later].newName == modules[i].newName) survey.writtenAgain[i] = 1;
    }
  }
  findChains(modules, survey);
}

int installModules(SourceStream& archive, const std::vector<uint32_t>& offsets,
                   const std::string& password) {
  ModuleSurvey survey;
  surveyModules(archive, offsets, survey);
  const std::string count = std::to_string(uint64_t{offsets.size()});
  KnownSums sums;
  RunOutcome outcome;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Patcher patcher;
    patcher.setPassword(password);
    patcher.setModuleOffset(offsets[i]);
    patcher.setVerbose(1);
    patcher.setKnownSums(&sums);
    patcher.setRunState(&survey.state);
    patcher.setNewFileReplacedLater(survey.writtenAgain[i]);
    patcher.setChainRole(survey.chainRoles[i], survey.chainEnds[i]);
    show("\r\nModule #" + std::to_string(uint64_t{i + 1}) + " of " + count + "\r\n");
    std::string oldNameOverride;
    std::string newNameOverride;
    const PatchStatus status = patcher.installModule(archive, oldNameOverride, newNameOverride);
    if (status == PatchStatus::HeaderFault) {
      survey.state.stages().writeOutAll(&sums);
      platform::flushDeferredFiles();
      return kExitHeaderFault;
    }
    if (status != PatchStatus::Ok) show(std::string(patcher.statusMessage()) + "\r\n");
    outcome.note(newNameOverride, status == PatchStatus::Ok            ? kExitInstalled
                                  : status == PatchStatus::OutOfMemory ? kExitOutOfMemory
                                                                       : static_cast<int>(status));
  }
  // Stages still held are in place at the end, as files.
  survey.state.stages().writeOutAll(&sums);
  platform::flushDeferredFiles();
  return outcome.exitStatus();
}

// The run itself, once the options are read: the modules come from
// `program`, opened once, or `executable` could not be opened.
int runModules(const Options& options, platform::InputFile* program,
               const std::string& executable) {
  if (!program) {
    show("Can't open " + executable + " !\r\n");
    return kExitBadExecutable;
  }
  const std::optional<std::vector<uint32_t>> offsets = readModuleDirectory(*program);
  if (!offsets) {
    show("Internal error: file corrupted!\r\n");
    return kExitBadExecutable;
  }
  if (options.listing) {
    listModules(*program, *offsets, options.password);
    return kExitListed;
  }
  return installModules(*program, *offsets, options.password);
}

// The banner and the options, ahead of any file.
std::optional<int> startRun(const std::vector<std::string>& arguments, Options& options) {
  showBanner();
  options = parseOptions(arguments);
  if (options.outcome == Options::Outcome::Run) return std::nullopt;
  showUsage();
  return options.outcome == Options::Outcome::Usage ? kExitUsage : kExitBadArgument;
}

}  // namespace

int runInstaller(const std::vector<std::string>& arguments) {
  Options options;
  if (const std::optional<int> ended = startRun(arguments, options)) return *ended;
  // Every module is read from the file that was started, never by its name
  // again: another account that may rename in its folder could put another
  // patch there between two modules.
  const auto program = platform::InputFile::openOwnProgram();
  return runModules(options, program.get(), platform::executablePath());
}

int runInstaller(const std::vector<std::string>& arguments, const std::string& executable) {
  Options options;
  if (const std::optional<int> ended = startRun(arguments, options)) return *ended;
  const auto program = platform::InputFile::open(executable);
  return runModules(options, program.get(), executable);
}

}  // namespace zpt
