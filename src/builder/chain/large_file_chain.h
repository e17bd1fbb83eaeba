// A chain of modules for a file larger than the SeekOld reach. One module
// can jump only within the first 16 MiB of its OLD file; past that, the OLD
// position moves only in step with NEW, so once NEW drops bytes there the
// rest is stored as literals. A module may read any file as OLD and write
// any name, and each sees what the ones before it wrote, so a chain edits
// the file one region at a time, each region while it is at the front:
//
//   X0 = R1 R2 ... Rn              the OLD file, cut into regions of ~15 MiB
//   Xk = R(k+1) ... Rn E1 ... Ek   link k: the rest copied, then Rk edited
//   Xn = E1 ... En = NEW
//
// where Ek is the part of NEW that region k became. Link k copies the file
// but its first region (one SeekOld, then CopyOld blocks) and codes Ek
// against the first 16 MiB of its OLD file, which hold Rk and the start of
// R(k+1). The links write two scratch files beside NEW in turn, the last
// one writes NEW; a module first keeps the original under a backup name of
// its own, and modules at the end empty the scratch files. Run again, the
// chain changes nothing: the backup and NEW are in place and the scratch
// files empty, so every link finds its OLD file gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/base/file_contents.h"
#include "builder/pair/module_builder.h"
#include "builder/pair/stored_times.h"

namespace zpt {

// The names a chain uses beside the file it rebuilds.
struct ChainNames {
  // The original: the OLD name's base and ".zpt-" with OLD's CRC-32 in hex,
  // so that backups of different releases never take each other's place.
  std::string backup;
  // The NEW name with ".zpt-1" and ".zpt-2": emptied at the end.
  std::string scratch[2];
};

ChainNames chainNames(const std::string& oldName, const std::string& newName, uint32_t oldCrc);

// A chain is tried for an OLD file larger than the SeekOld reach.
bool chainMayHelp(uint64_t oldSize);

// The most modules a chain takes for an OLD file of `oldSize` bytes.
std::size_t chainModuleBound(uint64_t oldSize);

// Where a link's region of OLD ends: the bytes of the stage it rebuilds
// (`stageBytes`, from `previousCut` on in OLD) that lie behind the cut are
// copied as a whole number of `blockSize` blocks, and where it can, the
// region is a whole number of pages, so that the installer's copy can share
// the file's extents on a file system that clones. `cut` is where it would
// end otherwise; it moves no earlier than `earliest`.
uint64_t regionCut(uint64_t previousCut, uint64_t cut, uint64_t stageBytes, uint16_t blockSize,
                   uint64_t earliest = 0);

// The chain's modules in installation order: the backup, the links, the
// emptying of the scratch files. `oldFile` holds the whole of OLD, and
// `newFile` lies right behind it in memory (see loadSideBySide), so that
// every stage is one run. The first link takes blocks of `firstBlockSize`
// bytes, or searches the size when it is 0. False with a message in `error`
// when a module cannot be made.
bool buildChain(const ModuleFiles& files, const ModuleOptions& options,
                const StoredTimes& times, const FileContents& oldFile,
                const FileContents& newFile, std::vector<BuiltModule>& modules,
                std::string& error, const ProgressView& progress = {},
                uint16_t firstBlockSize = 0);

}  // namespace zpt
