// Patcher: serves one module of an archive, either installing it or reading
// the names that the contents listing shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/held_stages.h"
#include "engine/patch_status.h"
#include "engine/progress.h"
#include "module/header.h"
#include "platform/stream.h"

namespace zpt {

namespace platform {
class InputFile;
struct FileStamp;
}
class ControlBitReader;
class KnownSums;
class RunState;

// A module's part in a chain whose stages the run holds as descriptions
// (held_stages.h): a link, whose NEW file is the next module's OLD and is
// replaced again later in the run, or the end, the link that writes the
// file the chain makes.
enum class ChainRole : uint8_t { None, Link, End };

// What readListingHeader found.
enum class ListingRead : int16_t {
  Read = 1,         // header and texts read; names and mark set
  CantOpen = 0,     // the archive cannot be opened
  BadMagic = -1,    // not a module (or its header is cut short)
  BadVersion = -2,  // a module of another version
  Truncated = -3,   // the text fields are cut short by the end of the archive
};

class Patcher {
 public:
  explicit Patcher(ProgressHooks& hooks = defaultProgressDisplay());
  ~Patcher();

  // Keeps at most the first 127 characters.
  void setPassword(std::string_view password);
  void setModuleOffset(uint32_t offset) { moduleOffset_ = offset; }
  void setVerbose(int16_t verbose) { verbose_ = verbose; }
  void setStepCount(int16_t count) { stepCount_ = count; }
  // The sums of the files that this run's modules before this one wrote or
  // read in full; this module notes its own there. May be null.
  void setKnownSums(KnownSums* sums) { knownSums_ = sums; }
  // What the modules of this run before this one found out about the
  // files, for this module to heed and add to. May be null.
  void setRunState(RunState* state) { runState_ = state; }
  // A later module of this run writes this module's NEW name again: a NEW
  // file written beside its OLD file (not in its place) need not reach the
  // disk before it is replaced (platform::ReplacementFile::deferFlush).
  void setNewFileReplacedLater(bool replaced) { newFileReplacedLater_ = replaced; }
  // This module's part in a chain ending in the file `endName`. Needs a run
  // state.
  void setChainRole(ChainRole role, std::string endName) {
    chainRole_ = role;
    chainEnd_ = std::move(endName);
  }

  PatchStatus status() const { return status_; }
  const char* statusMessage() const { return zpt::statusMessage(status_); }
  const std::string& password() const { return password_; }
  uint32_t moduleOffset() const { return moduleOffset_; }
  int16_t verbose() const { return verbose_; }
  int32_t stepCount() const { return stepCount_; }
  const std::string& oldName() const { return oldName_; }
  const std::string& newName() const { return newName_; }
  const std::string& producer() const { return producer_; }
  const std::string& comment() const { return comment_; }
  int16_t passwordProtected() const { return passwordProtected_; }

  // Installs the module at moduleOffset() of `archivePath`. Empty overrides
  // receive the header's names; on return they hold the NEW name used and
  // the OLD name used, which is the backup copy's name when one was made.
  PatchStatus installModule(std::string archivePath, std::string& oldNameOverride,
                            std::string& newNameOverride);
  // As above, from an archive already open: a run reads all its modules
  // from the one file it started with.
  PatchStatus installModule(SourceStream& archive, std::string& oldNameOverride,
                            std::string& newNameOverride);

  // Rebuilds NEW from `oldFile` and the module described by `header` into
  // `newFile`. `archive` stands at the module's first control byte on entry;
  // the literal stream is read from moduleOffset() + header.dataOffset.
  // Faults in the module show only in what is written, except that the
  // control stream may not fit in memory: then OutOfMemory. `oldCrc`, the
  // CRC-32 of all of `oldFile` where the caller checked it, lets long
  // stretches of OLD that NEW takes unchanged go to `newFile` as copies
  // (SinkStream::copyFrom), their sum reckoned from it: the caller must then
  // make sure that OLD did not change meanwhile.
  PatchStatus decodeBlocks(const ModuleHeader& header, SourceStream& oldFile,
                           SinkStream& newFile, SourceStream& archive,
                           std::optional<uint32_t> oldCrc = std::nullopt);

  // Reads the header and names of the module for the contents listing,
  // without any check. The names and mark change only when it returns Read.
  ListingRead readListingHeader(const std::string& archivePath);
  // As above, from an archive already open.
  ListingRead readListingHeader(SourceStream& archive);

 private:
  // The decoding loop over the decoder's own readers of OLD and of the
  // literals and its output buffer (types local to the decoder).
  template <typename Old, typename Literals, typename Output>
  void decodeWith(const ModuleHeader& header, ControlBitReader& control, Old& old,
                  Literals& literals, Output& sink);
  PatchStatus fail(PatchStatus status) { return status_ = status; }
  PatchStatus readModule(SourceStream& archive, ModuleHeader& header);
  PatchStatus installFiles(SourceStream& archive, const ModuleHeader& header,
                           std::string& oldName, const std::string& newName);
  // A file's CRC-32 and its stamp when summed (empty: the sum may not hold).
  struct Summed {
    uint32_t crc;
    const platform::FileStamp& stamp;
  };
  bool keepBackup(std::unique_ptr<platform::InputFile>& target, const Summed& summed,
                  std::string& oldName, const std::string& newName,
                  std::unique_ptr<platform::InputFile>& copy, uint32_t& copyCrc);
  bool isUsersOwn(const platform::InputFile& target, uint32_t crc) const;
  void writeOutHeldStagesUsedOtherwise(const ModuleHeader& header, const std::string& oldName,
                                       const std::string& newName);
  PatchStatus writeChained(SourceStream& archive, const ModuleHeader& header,
                           const HeldStage* heldOld, std::unique_ptr<platform::InputFile> oldFile,
                           const platform::FileStamp& oldStamp, const std::string& oldName,
                           const std::string& newName);
  PatchStatus placeChainEnd(const ModuleHeader& header, const Stage& made,
                            HeldStages::Spill& spill, const std::string& newName);
  PatchStatus writeNewFile(SourceStream& archive, const ModuleHeader& header,
                           platform::InputFile& oldFile, const platform::FileStamp& oldStamp,
                           const std::string& newName, bool backupKept);
  std::optional<uint32_t> sumOf(platform::InputFile& file, platform::FileStamp* heldAt = nullptr,
                                bool decodedNext = false);

  ProgressHooks& hooks_;
  KnownSums* knownSums_ = nullptr;
  RunState* runState_ = nullptr;
  bool newFileReplacedLater_ = false;
  ChainRole chainRole_ = ChainRole::None;
  std::string chainEnd_;
  PatchStatus status_ = PatchStatus::Ok;
  std::string oldName_;
  std::string newName_;
  std::string producer_;
  std::string comment_;
  std::string password_;
  int32_t stepCount_ = 10;
  uint32_t moduleOffset_ = 0;
  int16_t verbose_ = 0;
  int16_t passwordProtected_ = 0;
};

}  // namespace zpt
