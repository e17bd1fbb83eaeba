#include "builder/chain/large_file_chain.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>

#include "builder/encoder/block_size_search.h"
#include "builder/encoder/effort.h"
#include "builder/encoder/find_once_near.h"
#include "builder/encoder/parallel_tasks.h"
#include "builder/pair/module_assembly.h"
#include "module/backup_name.h"
#include "module/crc32.h"
#include "module/format.h"

namespace zpt {
namespace {

// Regions leave a sixteenth of the reach for what moved in from the region
// behind: NEW is cut where OLD's cuts went, so bytes that only shifted stay
// within their region, and every link fewer saves a pass over the file on
// installation and its share of the patch.
constexpr uint64_t kRegionBytes = 15ull << 20;
// Where a region's end went in NEW: found by windows of OLD from there on,
// looked for near where NEW's proportions put it.
constexpr std::size_t kProbeBytes = 32;
constexpr uint64_t kProbeStep = 4096;
constexpr int kProbes = 64;
constexpr uint64_t kProbeSpan = 4ull << 20;
// The installer copies the rest of X(k-1) from where region k ends in it.
// Cut on a page, that copy can share the file's extents on a file system
// that clones: regions end up to kPageCutSpan early to be a whole number of
// pages and leave a whole number of blocks behind them.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kPageCutSpan = 256 << 10;
// Links after the first keep a block size this large as it is.
constexpr uint16_t kKeptBlockSize = 256;

using Bytes = std::span<const uint8_t>;

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// A short last region joins the one before it, which stays within the
// reach.
constexpr uint64_t kShortestLastRegion = 1ull << 20;

std::size_t linkCount(uint64_t oldSize) {
  const uint64_t links = (oldSize + kRegionBytes - 1) / kRegionBytes;
  const uint64_t last = oldSize - (links - 1) * kRegionBytes;
  return links > 1 && last < kShortestLastRegion ? links - 1 : links;
}

// The offset in NEW where the bytes at `cut` in OLD went, judged by the
// first window of OLD behind `cut` found exactly once nearby in NEW; the
// proportional place when none is.
uint64_t newCutFor(Bytes oldBytes, Bytes newBytes, uint64_t cut) {
  const uint64_t estimate = cut * newBytes.size() / oldBytes.size();
  for (int probe = 0; probe < kProbes; ++probe) {
    const uint64_t at = cut + probe * kProbeStep;
    if (at + kProbeBytes > oldBytes.size()) break;
    const std::optional<uint64_t> found =
        findOnceNear(newBytes, oldBytes.subspan(at, kProbeBytes), estimate, kProbeSpan);
    if (found && *found >= at - cut) return *found - (at - cut);
  }
  return estimate;
}

}  // namespace

// On a page within kPageCutSpan before the cut where there is such a place,
// else a few bytes after it. Bytes of OLD in front of a cut that moved back
// are in both stages, and the next region grows by as much.
uint64_t regionCut(uint64_t previousCut, uint64_t cut, uint64_t stageBytes, uint16_t blockSize,
                   uint64_t earliest) {
  const uint64_t region = cut - previousCut;
  for (uint64_t paged = region / kPage * kPage;
       paged > 0 && paged + kPageCutSpan >= region && previousCut + paged >= earliest;
       paged -= kPage) {
    if ((stageBytes - paged) % blockSize == 0) return previousCut + paged;
  }
  return cut + (stageBytes - region) % blockSize;
}

namespace {

BlockPlan copyPlan(uint64_t size) {
  BlockPlan plan;
  plan.blockSize = format::kMaxBlockSize;
  plan.modes.assign((size + plan.blockSize - 1) / plan.blockSize, BlockMode::CopyOld);
  plan.bits = 2 * plan.modes.size();
  return plan;
}

// One SeekOld to `from` and CopyOld blocks for `copied` bytes, a whole
// number of blocks, then `own`.
BlockPlan linkPlan(uint64_t from, uint64_t copied, BlockPlan own) {
  BlockPlan plan;
  plan.blockSize = own.blockSize;
  const uint64_t blocks = copied / plan.blockSize;
  if (blocks > 0) {
    plan.modes.push_back(BlockMode::SeekOld);
    plan.seekOffsets.push_back(static_cast<uint32_t>(from));
    plan.modes.insert(plan.modes.end(), blocks - 1, BlockMode::CopyOld);
    // The planner starts OLD's position at 0; a link's own blocks start
    // where the copied part left it, at OLD's end.
    own.startAnywhere();
  }
  plan.modes.insert(plan.modes.end(), own.modes.begin(), own.modes.end());
  plan.seekOffsets.insert(plan.seekOffsets.end(), own.seekOffsets.begin(),
                          own.seekOffsets.end());
  plan.bits = own.bits + (blocks > 0 ? 2 * blocks + format::kSeekOffsetBits : 0);
  plan.literalBits = own.literalBits;
  return plan;
}

// Half to twice `size` in five steps, ranked on a sample, the best one or
// two planned in full: an index is built per size tried, and those cost the
// most. Links are made one after another while they search, so a second
// finalist takes the core that would wait. Ranking again in step is left to
// the first link's full search.
Effort effortNear(Effort effort, uint16_t size) {
  std::vector<uint16_t> sizes;
  for (const uint32_t step : {size / 2u, size * 3u / 4u, uint32_t{size}, size * 3u / 2u, size * 2u}) {
    const auto near = static_cast<uint16_t>(std::clamp<uint32_t>(step, 4, format::kMaxBlockSize));
    if (sizes.empty() || sizes.back() != near) sizes.push_back(near);
  }
  effort.coarseSizes = sizes;
  effort.fineSizes.clear();
  effort.finalists = std::min<uint32_t>(effort.finalists, 2);
  effort.rankAgainInStep = false;
  return effort;
}

// A link's plan and the bytes of X(k-1) it copies ahead of it.
struct LinkPlan {
  BlockPlan plan;
  uint64_t copied = 0;
};

class ChainBuilder {
 public:
  ChainBuilder(const ModuleFiles& files, const ModuleOptions& options, const StoredTimes& times,
               const FileContents& oldFile, const FileContents& newFile,
               const ProgressView& progress, uint16_t firstBlockSize)
      : files_(files),
        options_(options),
        times_(times),
        oldFile_(oldFile),
        newFile_(newFile),
        progress_(progress),
        names_(chainNames(files.oldName, files.newName, oldFile.crc)),
        firstBlockSize_(firstBlockSize) {}

  bool build(std::vector<BuiltModule>& modules, std::string& error);

 private:
  void cutRegions();
  bool last(std::size_t k) const { return k + 1 == oldCuts_.size(); }
  uint16_t settledBlockSize() const;
  // `alongside`: the links planned at once, which share the memory of
  // their indexes.
  LinkPlan planLink(std::size_t k, const ContentsView& before, WorkMeter& meter,
                    const std::function<void()>& tick, unsigned alongside = 1);
  bool assembleLink(std::size_t k, const ContentsView& before, const ContentsView& made,
                    LinkPlan planned, BuiltModule& module, std::string& error,
                    const ProgressView& progress);
  // "link 2 of 5: " before a phase.
  std::string linkPhase(std::size_t k, const std::string& phase) const;
  ProgressView linkProgress(std::size_t k) const;
  bool linkOneByOne(std::size_t k, BuiltModule& module, std::string& error);
  bool linksAtOnce(std::size_t first, std::vector<BuiltModule>& modules, std::string& error);
  void settleCuts(std::size_t first, uint16_t blockSize);
  uint64_t cutFor(std::size_t k, uint16_t blockSize) const;
  void padNewCut(std::size_t k);
  uint64_t stageSize(std::size_t k) const;
  ContentsView stage(std::size_t k, uint32_t crc) const;
  uint32_t crcOfStage(std::size_t k);
  bool add(const std::string& oldName, const std::string& newName, const ContentsView& oldFile,
           const ContentsView& newFile, const BlockPlan& plan, std::vector<BuiltModule>& modules,
           std::string& error);
  bool partChain(std::vector<BuiltModule>& modules, std::string& error);

  const ModuleFiles& files_;
  ModuleOptions options_;
  const StoredTimes& times_;
  const FileContents& oldFile_;
  const FileContents& newFile_;
  const ProgressView& progress_;
  ChainNames names_;
  uint16_t firstBlockSize_;  // 0: the first link searches
  std::vector<uint64_t> oldCuts_;  // region k of OLD: [oldCuts_[k-1], oldCuts_[k])
  std::vector<uint64_t> newCuts_;  // what it became in NEW
  uint16_t linkBlockSize_ = 0;     // 0 until the first link has chosen
  ContentsView previous_;  // X(k-1) of the link made next one by one
  // CRC-32s of OLD up to oldSummed_ and of NEW up to newSummed_: every
  // stage's is made of them, so that each byte is summed once.
  uint64_t oldSummed_ = 0;
  uint32_t oldHeadCrc_ = 0;
  uint64_t newSummed_ = 0;
  uint32_t newHeadCrc_ = 0;
};

// X(k) = the rest of OLD from its cut k, then NEW up to its cut k. Stages
// are summed in order.
uint32_t ChainBuilder::crcOfStage(std::size_t k) {
  const uint64_t oldCut = oldCuts_[k];
  const uint64_t newCut = newCuts_[k];
  oldHeadCrc_ = crc32Update(oldFile_.bytes.data() + oldSummed_, oldCut - oldSummed_, oldHeadCrc_);
  oldSummed_ = oldCut;
  newHeadCrc_ = crc32Update(newFile_.bytes.data() + newSummed_, newCut - newSummed_, newHeadCrc_);
  newSummed_ = newCut;
  const uint32_t oldTail = crc32OfTail(oldFile_.crc, oldHeadCrc_, oldFile_.size - oldCut);
  return crc32Combine(oldTail, newHeadCrc_, newCut);
}

uint64_t ChainBuilder::stageSize(std::size_t k) const {
  return oldFile_.size - oldCuts_[k] + newCuts_[k];
}

// X(k), in place: NEW lies right behind OLD in memory.
ContentsView ChainBuilder::stage(std::size_t k, uint32_t crc) const {
  const Bytes run(oldFile_.bytes.data() + oldCuts_[k], stageSize(k));
  return {run, run.size(), crc};
}

// The part of `before` that planning `ownBytes` of NEW can read: the SeekOld
// reach, and from a SeekOld near its end as far as NEW goes on.
Bytes plannedOld(const ContentsView& before, uint64_t ownBytes) {
  return before.bytes.first(std::min<uint64_t>(
      before.size, uint64_t{format::kSeekReach} + ownBytes + format::kMaxBlockSize));
}

void ChainBuilder::cutRegions() {
  const std::size_t links = linkCount(oldFile_.size);
  oldCuts_.assign(links + 1, 0);
  newCuts_.assign(links + 1, 0);
  for (std::size_t k = 1; k < links; ++k) {
    oldCuts_[k] = k * kRegionBytes;
    newCuts_[k] = std::clamp<uint64_t>(newCutFor(oldFile_.bytes, newFile_.bytes, oldCuts_[k]),
                                       newCuts_[k - 1], newFile_.size);
  }
  oldCuts_[links] = oldFile_.size;
  newCuts_[links] = newFile_.size;
}

// The block size every link from here on takes, or 0 while links search.
// The first link searches the block size as a module would; where it chose
// large blocks, the file changes little and the others keep its size.
uint16_t ChainBuilder::settledBlockSize() const {
  if (options_.blockSize != 0) return options_.blockSize;
  return linkBlockSize_ >= kKeptBlockSize ? linkBlockSize_ : 0;
}

// Link k's plan of its part of NEW against `before`, X(k-1). Where the
// copied part would not end on a block boundary, the region grows by a few
// bytes, or the last link plans the copied part's tail with its own.
// `meter` counts the work: one for all the links made at once.
LinkPlan ChainBuilder::planLink(std::size_t k, const ContentsView& before, WorkMeter& meter,
                                const std::function<void()>& tick, unsigned alongside) {
  uint64_t copied = before.size - (oldCuts_[k] - oldCuts_[k - 1]);
  Bytes own = Bytes(newFile_.bytes).subspan(newCuts_[k - 1], newCuts_[k] - newCuts_[k - 1]);
  // The regions of one file are alike: after the first, links look only
  // near the size before.
  Effort effort = linkBlockSize_ == 0 ? effortLevel(options_.effort)
                                      : effortNear(effortLevel(options_.effort), linkBlockSize_);
  effort.indexBudget /= alongside;
  const uint16_t fixedSize = k == 1 && firstBlockSize_ != 0 ? firstBlockSize_ : settledBlockSize();
  BlockPlan plan = searchBlockSize(plannedOld(before, own.size()), own, effort, fixedSize, meter,
                                   tick, copied);
  const uint64_t overhang = copied % plan.blockSize;
  if (overhang != 0 && !last(k)) {
    oldCuts_[k] = cutFor(k, plan.blockSize);
    copied = before.size - (oldCuts_[k] - oldCuts_[k - 1]);
  } else if (overhang != 0) {
    copied -= overhang;
    own = Bytes(newFile_.bytes).subspan(copied);
    plan = searchBlockSize(plannedOld(before, own.size()), own, effort,
                           plan.blockSize, meter, tick);
  }
  return {std::move(plan), copied};
}

// Link k's module: X(k-1) `before` into X(k) `made`.
std::string ChainBuilder::linkPhase(std::size_t k, const std::string& phase) const {
  return "chain link " + std::to_string(k) + " of " + std::to_string(oldCuts_.size() - 1) + ": " +
         phase;
}

ProgressView ChainBuilder::linkProgress(std::size_t k) const {
  if (!progress_) return {};
  return [this, k](const Progress& step) {
    progress_({linkPhase(k, step.phase), step.done, step.total});
  };
}

bool ChainBuilder::assembleLink(std::size_t k, const ContentsView& before,
                                const ContentsView& made, LinkPlan planned,
                                BuiltModule& module, std::string& error,
                                const ProgressView& progress) {
  const uint64_t region = oldCuts_[k] - oldCuts_[k - 1];
  const std::string& oldName = k == 1 ? files_.oldName : names_.scratch[k % 2];
  const std::string& newName = last(k) ? files_.newName : names_.scratch[(k + 1) % 2];
  ModuleFiles names{files_.oldSource, files_.newSource, oldName, newName};
  return assembleModule(names, options_, times_, before, made,
                        linkPlan(region, planned.copied, std::move(planned.plan)), module, error,
                        progress);
}

// Link k turns X(k-1) into X(k), with the links before it made.
bool ChainBuilder::linkOneByOne(std::size_t k, BuiltModule& module, std::string& error) {
  WorkMeter meter;
  const std::function<void()> tick = [&] {
    if (progress_) progress_({linkPhase(k, "searching block sizes"), meter.done, meter.total});
  };
  if (!last(k)) padNewCut(k);
  LinkPlan planned = planLink(k, previous_, meter, tick);
  linkBlockSize_ = planned.plan.blockSize;
  const ContentsView made = last(k) ? viewOf(newFile_) : stage(k, crcOfStage(k));
  if (!assembleLink(k, previous_, made, std::move(planned), module, error, linkProgress(k))) {
    return false;
  }
  previous_ = made;
  return true;
}

// Cuts from link `first` on as the links' planning would leave them with
// blocks of `blockSize`: each copied part ends on a block boundary.
void ChainBuilder::settleCuts(std::size_t first, uint16_t blockSize) {
  for (std::size_t k = first; !last(k); ++k) {
    padNewCut(k);
    oldCuts_[k] = cutFor(k, blockSize);
  }
}

// The last region, which may already be near the reach, does not grow past it.
uint64_t ChainBuilder::cutFor(std::size_t k, uint16_t blockSize) const {
  const uint64_t earliest =
      last(k + 1) && oldFile_.size > format::kSeekReach ? oldFile_.size - format::kSeekReach : 0;
  return regionCut(oldCuts_[k - 1], oldCuts_[k], stageSize(k - 1), blockSize, earliest);
}

// Moves NEW's cut k on by up to a page less a byte, so that X(k) is a whole
// number of pages as long as region k ends on a page: region k+1 can then
// end on one whatever its block size. The bytes of NEW this adds to link k
// came from just past the cut in OLD, within its reach.
void ChainBuilder::padNewCut(std::size_t k) {
  const uint64_t stage = oldFile_.size - oldCuts_[k - 1] + newCuts_[k];
  newCuts_[k] = std::min(newCuts_[k] + (kPage - stage % kPage) % kPage, newCuts_[k + 1]);
}

// Links `first` to the last, once their block size is settled: each then
// depends on the cuts alone, so both cores make a link each.
bool ChainBuilder::linksAtOnce(std::size_t first, std::vector<BuiltModule>& modules,
                               std::string& error) {
  settleCuts(first, settledBlockSize());
  const std::size_t links = oldCuts_.size() - 1;
  std::vector<uint32_t> crcs(links + 1, 0);
  crcs[first - 1] = previous_.crc;
  for (std::size_t k = first; k < links; ++k) crcs[k] = crcOfStage(k);
  modules.resize(links - first + 1);
  std::vector<std::string> errors(modules.size());
  WorkMeter meter;
  const std::function<void()> quiet;
  const auto alongside = static_cast<unsigned>(std::min<std::size_t>(workerThreads(), modules.size()));
  runTasks(
      modules.size(),
      [&](std::size_t i, unsigned) {
        const std::size_t k = first + i;
        const ContentsView before = stage(k - 1, crcs[k - 1]);
        const ContentsView made = last(k) ? viewOf(newFile_) : stage(k, crcs[k]);
        // Two links at once: their phases would take turns on one line.
        assembleLink(k, before, made, planLink(k, before, meter, quiet, alongside), modules[i],
                     errors[i], {});
      },
      [&] {
        if (progress_) {
          progress_({"chain links " + std::to_string(first) + " to " + std::to_string(links),
                     meter.done, meter.total});
        }
      });
  for (const std::string& failure : errors) {
    if (!failure.empty()) {
      error = failure;
      return false;
    }
  }
  return true;
}

bool ChainBuilder::add(const std::string& oldName, const std::string& newName,
                       const ContentsView& oldFile, const ContentsView& newFile,
                       const BlockPlan& plan, std::vector<BuiltModule>& modules,
                       std::string& error) {
  BuiltModule module;
  ModuleFiles names{files_.oldSource, files_.newSource, oldName, newName};
  if (!assembleModule(names, options_, times_, oldFile, newFile, plan, module, error)) {
    return false;
  }
  modules.push_back(std::move(module));
  options_.comment.clear();  // shown once, with the first module
  return true;
}

bool ChainBuilder::build(std::vector<BuiltModule>& modules, std::string& error) {
  modules.clear();
  if (oldFile_.bytes.size() != oldFile_.size ||
      oldFile_.bytes.data() + oldFile_.bytes.size() != newFile_.bytes.data()) {
    error = "internal error: the chain for " + files_.newName +
            " needs OLD whole with NEW behind it in memory; nothing was written";
    return false;
  }
  cutRegions();
  if (!add(files_.oldName, names_.backup, viewOf(oldFile_), viewOf(oldFile_),
           copyPlan(oldFile_.size), modules, error)) {
    return false;
  }
  previous_ = viewOf(oldFile_);
  const std::size_t links = oldCuts_.size() - 1;
  std::size_t k = 1;
  // The first link is made alone: it carries the comment and may settle
  // the block size.
  for (; k <= links && (k == 1 || settledBlockSize() == 0); ++k) {
    BuiltModule module;
    if (!linkOneByOne(k, module, error)) return false;
    modules.push_back(std::move(module));
    options_.comment.clear();
  }
  if (k <= links) {
    std::vector<BuiltModule> rest;
    if (!linksAtOnce(k, rest, error)) return false;
    for (BuiltModule& module : rest) modules.push_back(std::move(module));
  }
  // The scratch files stay, empty: the names are the chain's own.
  BlockPlan empty;
  empty.blockSize = format::kMaxBlockSize;
  for (std::size_t used = 0; used < std::min<std::size_t>(links - 1, 2); ++used) {
    if (!add(files_.newName, names_.scratch[used], viewOf(newFile_), ContentsView{}, empty,
             modules, error)) {
      return false;
    }
  }
  return modules.size() <= format::kMaxModules || partChain(modules, error);
}

// A chain of more modules than a patch holds goes on in the next patch,
// and the next. Each part but the last ends after a link, with a module
// that empties the scratch file the link before it wrote, so that the
// installer writes out one stage at the end of the part (the one the next
// part reads) and not two. Each part but the first begins with a module
// that finds that file empty, and so tells the installer that the
// original, which that part's last link replaces, holds contents the patch
// knows rather than a user's own.
bool ChainBuilder::partChain(std::vector<BuiltModule>& modules, std::string& error) {
  const std::size_t links = oldCuts_.size() - 1;
  // A part holds the module before its links and the one after them; the
  // last part the two that empty the scratch files.
  constexpr std::size_t kPartLinks = format::kMaxModules - 2;
  constexpr std::size_t kLastPartLinks = format::kMaxModules - 3;
  std::vector<std::size_t> ends;  // the last link of each part but the last
  for (std::size_t done = 0; links - done > kLastPartLinks;) {
    done = std::min(done + kPartLinks, links - 1);
    ends.push_back(done);
  }
  std::vector<BuiltModule> parted;
  BlockPlan empty;
  empty.blockSize = format::kMaxBlockSize;
  std::size_t next = 0;
  for (std::size_t k = 0; k < modules.size(); ++k) {
    parted.push_back(std::move(modules[k]));
    if (next == ends.size() || k != ends[next]) continue;
    ++next;
    // Link k is module k: it wrote scratch[(k + 1) % 2] from scratch[k % 2].
    const ContentsView made = stage(k, parted.back().report.newCrc);
    if (!add(names_.scratch[(k + 1) % 2], names_.scratch[k % 2], made, ContentsView{}, empty,
             parted, error)) {
      return false;
    }
    parted.back().endsPart = true;
    if (!add(files_.oldName, names_.scratch[k % 2], viewOf(oldFile_), ContentsView{}, empty,
             parted, error)) {
      return false;
    }
  }
  modules = std::move(parted);
  return true;
}

}  // namespace

ChainNames chainNames(const std::string& oldName, const std::string& newName, uint32_t oldCrc) {
  ChainNames names;
  names.backup = backupBase(oldName) + ".zpt-" + hex8(oldCrc);
  names.scratch[0] = newName + ".zpt-1";
  names.scratch[1] = newName + ".zpt-2";
  return names;
}

bool chainMayHelp(uint64_t oldSize) { return oldSize > format::kSeekReach; }

std::size_t chainModuleBound(uint64_t oldSize) {
  const std::size_t links = linkCount(oldSize);
  // The copy, the links, two that empty the scratch files, and two more for
  // each further part where the chain needs several patches (partChain).
  const std::size_t parts =
      links + 3 > format::kMaxModules ? links / (format::kMaxModules - 3) + 1 : 1;
  return links + 3 + 2 * (parts - 1);
}

bool buildChain(const ModuleFiles& files, const ModuleOptions& options,
                const StoredTimes& times, const FileContents& oldFile,
                const FileContents& newFile, std::vector<BuiltModule>& modules,
                std::string& error, const ProgressView& progress, uint16_t firstBlockSize) {
  ChainBuilder builder(files, options, times, oldFile, newFile, progress, firstBlockSize);
  return builder.build(modules, error);
}

}  // namespace zpt
