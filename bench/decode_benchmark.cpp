// Throughput of the installer's hot paths: CRC-32 over file contents and
// rebuilding NEW in memory from a module with every block mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "builder/patchfile/module_writer.h"
#include "engine/patcher.h"
#include "module/crc32.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace zpt {
namespace {

std::vector<uint8_t> randomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

void BM_Crc32(benchmark::State& state) {
  const auto data = randomBytes(16 << 20, 1);
  for (auto _ : state) benchmark::DoNotOptimize(crc32Update(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

void BM_Crc32Portable(benchmark::State& state) {
  const auto data = randomBytes(16 << 20, 1);
  for (auto _ : state) benchmark::DoNotOptimize(crc32UpdatePortable(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Portable)->Unit(benchmark::kMillisecond);

// Rebuilds `newSize` bytes of NEW from `blocks` and OLD, in memory.
void decodeInLoop(benchmark::State& state, uint16_t blockSize, std::size_t newSize,
                  const std::vector<uint8_t>& old, const std::vector<BlockSpec>& blocks) {
  const EncodedBlocks encoded = encodeBlocks(blocks);
  ModuleHeader header;
  header.blockSize = blockSize;
  header.newSize = static_cast<uint32_t>(newSize);
  header.blockCount = encoded.blockCount;
  header.controlLength = static_cast<uint32_t>(encoded.control.size());
  header.dataOffset = header.controlLength;
  std::vector<uint8_t> archive = encoded.control;
  archive.insert(archive.end(), encoded.literals.begin(), encoded.literals.end());

  // One sink for all runs: its memory is touched once, before timing.
  MemorySink newStream;
  newStream.bytes().resize(newSize);
  for (auto _ : state) {
    Patcher patcher(silentProgress());
    MemorySource archiveStream(archive);
    MemorySource oldStream(old);
    newStream.bytes().clear();
    patcher.decodeBlocks(header, oldStream, newStream, archiveStream);
    benchmark::DoNotOptimize(newStream.bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * newSize));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * encoded.blockCount));
}

// 16 MiB of NEW in blocks of `blockSize`: mostly CopyOld, with a MergeOld,
// a SeekOld and a Literal block in every sixteen.
void BM_DecodeBlocks(benchmark::State& state) {
  const auto blockSize = static_cast<uint16_t>(state.range(0));
  const std::size_t newSize = 16 << 20;
  const auto old = randomBytes(newSize, 2);
  std::vector<BlockSpec> blocks;
  for (std::size_t at = 0; at < newSize; at += blockSize) {
    switch ((at / blockSize) % 16) {
      case 5: blocks.push_back({BlockMode::MergeOld, std::vector<uint8_t>(blockSize, 1)}); break;
      case 9: blocks.push_back({BlockMode::SeekOld, {}, static_cast<uint32_t>(at + blockSize)}); break;
      case 13: blocks.push_back({BlockMode::Literal, {}, 0, std::vector<uint8_t>(blockSize, 'x')}); break;
      default: blocks.push_back({BlockMode::CopyOld});
    }
  }
  decodeInLoop(state, blockSize, newSize, old, blocks);
}
BENCHMARK(BM_DecodeBlocks)->Arg(8)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// Blocks of every mode in random order: `merge`, `seek` and `literal` in a
// hundred, the rest CopyOld. A MergeOld block replaces the bytes at
// `replacedDraws` random picks (one byte where picks meet); seeks land
// anywhere in NEW's size.
struct ModeMix {
  uint32_t merge;
  uint32_t seek;
  uint32_t literal;
  uint32_t replacedDraws;
};

std::vector<BlockSpec> shuffledBlocks(uint16_t blockSize, std::size_t newSize, uint32_t seed,
                                      const ModeMix& mix) {
  std::mt19937 random(seed);
  std::vector<BlockSpec> blocks;
  for (std::size_t at = 0; at < newSize; at += blockSize) {
    const uint32_t draw = random() % 100;
    if (draw < mix.merge) {
      std::vector<uint8_t> keep(blockSize, 1);
      for (uint32_t pick = 0; pick < mix.replacedDraws; ++pick) keep[random() % blockSize] = 0;
      const auto replaced = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 0));
      blocks.push_back({BlockMode::MergeOld, keep, 0, std::vector<uint8_t>(replaced, 'y')});
    } else if (draw < mix.merge + mix.seek) {
      blocks.push_back({BlockMode::SeekOld, {}, static_cast<uint32_t>(random() % newSize)});
    } else if (draw < mix.merge + mix.seek + mix.literal) {
      blocks.push_back({BlockMode::Literal, {}, 0, std::vector<uint8_t>(blockSize, 'x')});
    } else {
      blocks.push_back({BlockMode::CopyOld});
    }
  }
  return blocks;
}

// 16 MiB of NEW in blocks of `blockSize` bytes in `mix`, from random OLD;
// `seed` draws OLD and, one on, the blocks.
void decodeShape(benchmark::State& state, uint16_t blockSize, const ModeMix& mix, uint32_t seed) {
  const std::size_t newSize = 16 << 20;
  const auto old = randomBytes(newSize + blockSize, seed);
  decodeInLoop(state, blockSize, newSize, old, shuffledBlocks(blockSize, newSize, seed + 1, mix));
}

// The shape of a native program's patch release at 5-byte blocks: half the
// blocks Literal, three in ten MergeOld with one byte replaced, three in a
// hundred SeekOld anywhere in 16 MiB, the rest CopyOld.
void BM_DecodeNativeShape(benchmark::State& state) {
  decodeShape(state, 5, {.merge = 30, .seek = 3, .literal = 50, .replacedDraws = 1}, 3);
}
BENCHMARK(BM_DecodeNativeShape)->Unit(benchmark::kMillisecond);

// The same at 5-byte blocks of a large native program: half Literal,
// three in ten MergeOld with about three of five bytes replaced, three in a
// hundred SeekOld.
void BM_DecodeLargeNativeShape(benchmark::State& state) {
  decodeShape(state, 5, {.merge = 31, .seek = 3, .literal = 49, .replacedDraws = 4}, 12);
}
BENCHMARK(BM_DecodeLargeNativeShape)->Unit(benchmark::kMillisecond);

// The shape of a native executable's minor release at 4-byte blocks: 55 in
// a hundred CopyOld, 31 MergeOld with a byte or two replaced, 10 SeekOld
// anywhere in 16 MiB and 4 Literal.
void BM_DecodeExecutableShape(benchmark::State& state) {
  decodeShape(state, 4, {.merge = 31, .seek = 10, .literal = 4, .replacedDraws = 2}, 11);
}
BENCHMARK(BM_DecodeExecutableShape)->Unit(benchmark::kMillisecond);

// The shape of a small program's release at 6-byte blocks: mostly CopyOld,
// one in four MergeOld with a byte or two replaced, two in a hundred SeekOld
// and one in a hundred Literal.
void BM_DecodeCopyShape(benchmark::State& state) {
  decodeShape(state, 6, {.merge = 24, .seek = 2, .literal = 1, .replacedDraws = 2}, 5);
}
BENCHMARK(BM_DecodeCopyShape)->Unit(benchmark::kMillisecond);

// The shape of a native program's patch release at 14-byte blocks: mostly
// CopyOld, about one in six MergeOld with a byte or two replaced, few
// SeekOld and Literal.
void BM_DecodeWideCopyShape(benchmark::State& state) {
  decodeShape(state, 14, {.merge = 17, .seek = 1, .literal = 1, .replacedDraws = 2}, 8);
}
BENCHMARK(BM_DecodeWideCopyShape)->Unit(benchmark::kMillisecond);

// The part of a chain link that copies the rest of its OLD file as it is:
// CopyOld blocks only, of the link's own size.
void BM_DecodeCopiedPart(benchmark::State& state) {
  decodeShape(state, static_cast<uint16_t>(state.range(0)), {}, 9);
}
BENCHMARK(BM_DecodeCopiedPart)->Arg(5)->Arg(16)->Arg(32)->Arg(72)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zpt

BENCHMARK_MAIN();
