#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder/patchfile/module_writer.h"
#include "engine/file_crc.h"
#include "engine/patcher.h"
#include "module/crc32.h"
#include "platform/memory_stream.h"

namespace zpt {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class RecordingHooks final : public ProgressHooks {
 public:
  void start(Patcher&) override { events += 'S'; }
  void step(Patcher&) override { events += '#'; }
  void finish(Patcher&) override { events += 'F'; }
  std::string events;
};

struct Decoded {
  std::string newBytes;
  std::string events;
};

// Decodes with key byte 0; `archive` holds the control stream, then the
// literal stream at `dataOffset`.
Decoded decode(ModuleHeader header, const std::vector<uint8_t>& archive,
               const std::string& old) {
  RecordingHooks hooks;
  Patcher patcher(hooks);
  MemorySource archiveStream(archive);
  const auto oldBytes = bytesOf(old);
  MemorySource oldStream(oldBytes);
  MemorySink newStream;
  EXPECT_EQ(patcher.decodeBlocks(header, oldStream, newStream, archiveStream), PatchStatus::Ok);
  return {std::string(newStream.bytes().begin(), newStream.bytes().end()), hooks.events};
}

ModuleHeader layout(uint16_t blockSize, uint32_t newSize, uint32_t blockCount,
                    uint32_t controlLength) {
  ModuleHeader header;
  header.blockSize = blockSize;
  header.newSize = newSize;
  header.blockCount = blockCount;
  header.controlLength = controlLength;
  header.dataOffset = controlLength;
  return header;
}

std::vector<uint8_t> archiveOf(const EncodedBlocks& blocks) {
  std::vector<uint8_t> archive = blocks.control;
  archive.insert(archive.end(), blocks.literals.begin(), blocks.literals.end());
  return archive;
}

TEST(BlockDecoderTest, WorkedExample) {
  std::vector<uint8_t> archive = {0x6C, 0x26, 0x00, 0x00, 0x00};
  for (char ch : std::string("wxyz12")) archive.push_back(static_cast<uint8_t>(ch));
  const Decoded out = decode(layout(4, 14, 4, 5), archive, "ABCDEFGH");
  EXPECT_EQ(out.newBytes, "ABCDwxyzE12HCD");
  EXPECT_EQ(out.events, "S####F");
}

TEST(BlockDecoderTest, WriterAndDecoderAgree) {
  const std::vector<BlockSpec> blocks = {
      {BlockMode::CopyOld},
      {BlockMode::Literal, {}, 0, bytesOf("wxyz")},
      {BlockMode::MergeOld, {1, 0, 0, 1}, 0, bytesOf("12")},
      {BlockMode::SeekOld, {}, 2},
  };
  const EncodedBlocks encoded = encodeBlocks(blocks);
  EXPECT_EQ(encoded.control, (std::vector<uint8_t>{0x6C, 0x26, 0x00, 0x00, 0x00}));
  EXPECT_EQ(decode(layout(4, 14, 4, 5), archiveOf(encoded), "ABCDEFGH").newBytes,
            "ABCDwxyzE12HCD");
}

TEST(BlockDecoderTest, StepPacing) {
  struct Case {
    uint32_t blockCount;
    std::size_t steps;
  } cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 11}, {29, 15}, {30, 15}, {100, 12}, {10369, 11}};
  for (const Case& c : cases) {
    // Zero-length CopyOld blocks: the control stream is all zero bits.
    const uint32_t controlLength = (2 * c.blockCount + 7) / 8;
    const Decoded out =
        decode(layout(16, 0, c.blockCount, controlLength), std::vector<uint8_t>(controlLength), "");
    EXPECT_EQ(out.events, "S" + std::string(c.steps, '#') + "F") << c.blockCount;
    EXPECT_EQ(out.newBytes, "");
  }
}

TEST(BlockDecoderTest, ShortReadsKeepEarlierBlockBytes) {
  // OLD ends inside the second block: its tail keeps the first block's bytes.
  const auto copies = encodeBlocks({{BlockMode::CopyOld}, {BlockMode::CopyOld}});
  EXPECT_EQ(decode(layout(4, 8, 2, 1), archiveOf(copies), "ABCDEF").newBytes, "ABCDEFCD");
  // A replacement beyond the end of the literal stream is 0xFF.
  const auto merge = encodeBlocks({{BlockMode::MergeOld, {0, 1, 0, 1}, 0, bytesOf("x")}});
  EXPECT_EQ(decode(layout(4, 4, 1, 1), archiveOf(merge), "ABCD").newBytes, "xB\xFF" "D");
}

TEST(BlockDecoderTest, OversizedBlocksNeverOverrunTheBuffer) {
  // 2000-byte blocks are clamped to the 1024-byte buffer.
  const auto literal = encodeBlocks({{BlockMode::Literal, {}, 0, std::vector<uint8_t>(2000, 'q')}});
  const Decoded out = decode(layout(2000, 2000, 1, 1), archiveOf(literal), "");
  EXPECT_EQ(out.newBytes, std::string(1024, 'q'));
}

// What the blocks decode to with one block buffer kept for the whole run and
// reads that stop at the end of OLD or of the literal stream, where a
// MergeOld block's replacements read as 0xFF.
std::string referenceDecode(const std::vector<BlockSpec>& blocks, uint16_t blockSize,
                            const std::string& old, const std::string& literals) {
  std::string expected;
  std::string block(blockSize, '\0');
  std::size_t oldAt = 0;
  std::size_t literalAt = 0;
  const auto readInto = [&](const std::string& from, std::size_t& at) {
    const std::size_t n = at < from.size() ? std::min<std::size_t>(blockSize, from.size() - at) : 0;
    if (n > 0) block.replace(0, n, from, at, n);
    at += n;
  };
  for (const BlockSpec& spec : blocks) {
    if (spec.mode == BlockMode::SeekOld) oldAt = spec.seekOffset;
    if (spec.mode == BlockMode::Literal) {
      readInto(literals, literalAt);
    } else {
      readInto(old, oldAt);
    }
    for (std::size_t k = 0; spec.mode == BlockMode::MergeOld && k < blockSize; ++k) {
      if (spec.keep[k] != 0) continue;
      block[k] = literalAt < literals.size() ? literals[literalAt] : '\xFF';
      ++literalAt;
    }
    expected += block;
  }
  return expected;
}

// OLD from memory with only its first `frontBytes` readable in place, as a
// file larger than the part the installer maps.
class PartlyMappedSource final : public SourceStream {
 public:
  PartlyMappedSource(std::span<const uint8_t> bytes, std::size_t frontBytes)
      : whole_(bytes), frontBytes_(frontBytes) {}
  std::size_t read(uint8_t* dest, std::size_t size) override { return whole_.read(dest, size); }
  int readByte() override { return whole_.readByte(); }
  void seek(uint64_t offset) override { whole_.seek(offset); }
  uint64_t position() const override { return whole_.position(); }
  uint64_t size() const override { return whole_.size(); }
  std::span<const uint8_t> front(uint64_t bytes) override {
    return whole_.front(std::min<uint64_t>(bytes, frontBytes_));
  }

 private:
  MemorySource whole_;
  std::size_t frontBytes_;
};

// How a case differs from whole blocks, a whole literal stream and OLD
// wholly in memory.
struct DecodeCase {
  uint32_t lastBlockShortBy = 0;
  std::size_t literalsCutBy = 0;
  std::size_t frontBytes = SIZE_MAX;  // of OLD in memory
};

// Decodes `blocks` and compares with the reference.
void expectDecodesLikeReference(const std::vector<BlockSpec>& blocks, uint16_t blockSize,
                                const std::string& old, const DecodeCase& decodeCase = {}) {
  const EncodedBlocks encoded = encodeBlocks(blocks);
  const std::string literals(encoded.literals.begin(),
                             encoded.literals.end() - decodeCase.literalsCutBy);
  std::vector<uint8_t> archive = encoded.control;
  archive.insert(archive.end(), literals.begin(), literals.end());
  const uint32_t newSize =
      static_cast<uint32_t>(blocks.size()) * blockSize - decodeCase.lastBlockShortBy;
  const ModuleHeader header = layout(blockSize, newSize, encoded.blockCount,
                                     static_cast<uint32_t>(encoded.control.size()));
  std::string expected = referenceDecode(blocks, blockSize, old, literals);
  expected.resize(newSize);
  Patcher patcher(silentProgress());
  MemorySource archiveStream(archive);
  const std::vector<uint8_t> oldBytes = bytesOf(old);
  PartlyMappedSource oldStream(oldBytes, decodeCase.frontBytes);
  MemorySink newStream;
  ASSERT_EQ(patcher.decodeBlocks(header, oldStream, newStream, archiveStream), PatchStatus::Ok);
  const std::string decoded(newStream.bytes().begin(), newStream.bytes().end());
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(decoded == expected);
}

std::string patternedOld(std::size_t size) {
  std::string old(size, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + i / 251);
  return old;
}

// NEW far larger than the decoder's output buffer, with reads cut short by
// the end of OLD and of the literal stream at many places, among them just
// behind a point where the buffer is handed on: every byte a short read
// leaves unfilled is that of the block before, as with one block buffer
// kept for the whole run.
TEST(BlockDecoderTest, ShortReadsKeepTheBlockBeforeAcrossLargeOutputs) {
  constexpr uint16_t kBlock = 1000;
  const std::string old = patternedOld(262500);
  std::vector<BlockSpec> blocks;
  for (int i = 0; i < 270; ++i) blocks.push_back({BlockMode::CopyOld});
  // Seek back, read whole blocks, then past the end again.
  blocks.push_back({BlockMode::SeekOld, {}, 100});
  blocks.push_back({BlockMode::CopyOld});
  blocks.push_back({BlockMode::SeekOld, {}, static_cast<uint32_t>(old.size() - 10)});
  blocks.push_back({BlockMode::Literal, {}, 0, std::vector<uint8_t>(kBlock, 'L')});
  blocks.push_back({BlockMode::Literal, {}, 0, std::vector<uint8_t>(300, 'M')});
  expectDecodesLikeReference(blocks, kBlock, old);
}

// Many small blocks that seek all over OLD, some beyond its end, with
// stretches without seeks between: reading ahead for them starts and stops
// and never changes what is decoded.
TEST(BlockDecoderTest, FrequentSeeksDecodeAlike) {
  const std::string old = patternedOld(70000);
  std::vector<BlockSpec> blocks;
  uint32_t seed = 1;
  for (int i = 0; i < 60000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const bool seeking = (i / 9000) % 2 == 0 && seed % 3 != 0;
    if (seeking) {
      blocks.push_back({BlockMode::SeekOld, {}, (seed >> 8) % 70010});
    } else {
      blocks.push_back({BlockMode::CopyOld});
    }
  }
  expectDecodesLikeReference(blocks, 5, old);
}

// Sixteen CopyOld blocks in a row are copied at once: such periods decode
// as block by block where a MergeOld block breaks their step, where they
// cross from the part of OLD in memory to the buffer, where OLD ends within
// one or before one and where NEW's last block is short. The first 4096
// small blocks take the branch-free path; the periods come behind them.
TEST(BlockDecoderTest, CopyOldPeriodsDecodeAlike) {
  for (const uint16_t blockSize : {3, 16, 33, 1000}) {
    const std::size_t lead = blockSize <= 16 ? 4096 + 64 : 64;
    const std::string old = patternedOld((lead + 51) * blockSize + 100);
    std::vector<BlockSpec> blocks(lead, {BlockMode::CopyOld});
    blocks.push_back({BlockMode::MergeOld, std::vector<uint8_t>(blockSize, 1)});
    blocks.insert(blocks.end(), 50, {BlockMode::CopyOld});
    blocks.push_back(
        {BlockMode::SeekOld, {}, static_cast<uint32_t>(old.size() - blockSize * 5 / 2)});
    blocks.insert(blocks.end(), 40, {BlockMode::CopyOld});
    for (const std::size_t frontBytes : {old.size(), std::size_t{0}, std::size_t{4321}}) {
      SCOPED_TRACE("block size " + std::to_string(blockSize) + ", front " +
                   std::to_string(frontBytes));
      expectDecodesLikeReference(blocks, blockSize, old,
                                 {.lastBlockShortBy = 1, .frontBytes = frontBytes});
    }
  }
}

// Small blocks in every mode, where modes change at random (taken without
// branches), in a short pattern (taken the general way) and at random
// again, decode alike whatever part of OLD lies in memory: reads that cross
// the buffers of OLD and of the literals, MergeOld with every pattern of
// replaced bytes, seeks beyond the end of OLD, a literal stream cut short
// and a last block shorter than the others.
TEST(BlockDecoderTest, SmallBlocksInEveryModeDecodeAlike) {
  const std::string old = patternedOld(150000);
  uint32_t seed = 7;
  const auto draw = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (const uint16_t blockSize : {1, 2, 5, 7, 8, 9, 14, 16, 17}) {
    std::vector<BlockSpec> blocks;
    constexpr int kBlocks = 30000;
    for (int i = 0; i < kBlocks; ++i) {
      const bool patterned = i >= 12000 && i < 20000;
      const uint32_t pick = patterned ? (i % 4 == 3 ? 90 : 0) : draw(100);
      if (pick < 30) {
        blocks.push_back({BlockMode::CopyOld});
      } else if (pick < 60) {
        std::vector<uint8_t> keep(blockSize);
        std::vector<uint8_t> replacements;
        for (auto& kept : keep) {
          kept = static_cast<uint8_t>(draw(2));
          if (kept == 0) replacements.push_back(static_cast<uint8_t>(draw(256)));
        }
        blocks.push_back({BlockMode::MergeOld, keep, 0, replacements});
      } else if (pick < 70) {
        // Now and then past the end of OLD.
        blocks.push_back({BlockMode::SeekOld, {}, draw(static_cast<uint32_t>(old.size()) + 50)});
      } else {
        std::vector<uint8_t> literal(blockSize);
        for (auto& byte : literal) byte = static_cast<uint8_t>(draw(256));
        blocks.push_back({BlockMode::Literal, {}, 0, literal});
      }
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{300}}) {
      for (const std::size_t frontBytes : {old.size(), std::size_t{0}, std::size_t{3000}}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize) + ", literals cut by " +
                     std::to_string(cut) + ", front " + std::to_string(frontBytes));
        expectDecodesLikeReference(blocks, blockSize, old,
                                   {.lastBlockShortBy = blockSize / 2u,
                                    .literalsCutBy = cut,
                                    .frontBytes = frontBytes});
      }
    }
  }
}

// The branch-free path reads a run's control bits ahead of moving its
// bytes: at every small block size, in the mixes of modes that native
// programs' releases give and in an even one, against an OLD far shorter
// than what the blocks read and one that holds them, whole in memory or
// read through the buffer, every block decodes as the reference has it.
TEST(BlockDecoderTest, SmallBlocksDecodeAlikeAtEverySizeMixAndOldLength) {
  struct Mix {
    const char* name;
    uint32_t merge, seek, literal;  // in a hundred; the rest CopyOld
  };
  const Mix mixes[] = {{"executable", 31, 10, 4}, {"large program", 31, 3, 49},
                       {"even", 25, 25, 25}};
  uint32_t seed = 11;
  const auto draw = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (uint16_t blockSize = 1; blockSize <= 17; ++blockSize) {
    for (const Mix& mix : mixes) {
      for (const std::size_t oldLength : {std::size_t{3} * blockSize + 1, std::size_t{20000}}) {
        const std::string old = patternedOld(oldLength);
        std::vector<BlockSpec> blocks;
        for (int i = 0; i < 5000; ++i) {
          const uint32_t pick = draw(100);
          if (pick < mix.merge) {
            std::vector<uint8_t> keep(blockSize);
            std::vector<uint8_t> replacements;
            for (auto& kept : keep) {
              kept = static_cast<uint8_t>(draw(3) != 0);
              if (kept == 0) replacements.push_back(static_cast<uint8_t>(draw(256)));
            }
            blocks.push_back({BlockMode::MergeOld, keep, 0, replacements});
          } else if (pick < mix.merge + mix.seek) {
            blocks.push_back({BlockMode::SeekOld, {}, draw(static_cast<uint32_t>(oldLength) + 40)});
          } else if (pick < mix.merge + mix.seek + mix.literal) {
            std::vector<uint8_t> literal(blockSize);
            for (auto& byte : literal) byte = static_cast<uint8_t>(draw(256));
            blocks.push_back({BlockMode::Literal, {}, 0, literal});
          } else {
            blocks.push_back({BlockMode::CopyOld});
          }
        }
        for (const std::size_t frontBytes : {oldLength, std::size_t{0}}) {
          SCOPED_TRACE("block size " + std::to_string(blockSize) + ", " + mix.name + ", OLD " +
                       std::to_string(oldLength) + ", front " + std::to_string(frontBytes));
          expectDecodesLikeReference(blocks, blockSize, old,
                                     {.lastBlockShortBy = blockSize / 3u, .frontBytes = frontBytes});
        }
      }
    }
  }
}

// A sink that takes copies from OLD as a file system would, or refuses them.
class CopyingSink final : public SinkStream {
 public:
  explicit CopyingSink(bool takesCopies) : takesCopies_(takesCopies) {}
  bool write(const uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t) override {
    if (!takesCopies_) return false;
    const std::size_t at = bytes.size();
    bytes.resize(at + length);
    source.seek(offset);
    EXPECT_EQ(source.read(bytes.data() + at, length), length);
    copied += length;
    return true;
  }
  std::vector<uint8_t> bytes;
  uint64_t copied = 0;

 private:
  bool takesCopies_;
};

// Long stretches of CopyOld blocks go to the sink as copies of OLD, their
// sum reckoned from OLD's: what is written, its sum and the progress marks
// are those of decoding block by block, wherever a stretch starts (in the
// part of OLD in memory or behind it) and ends (at OLD's end, short of it,
// or beyond it, where the rest is decoded), and where the sink refuses.
TEST(BlockDecoderTest, StretchesCopiedFromOldDecodeAlike) {
  constexpr uint16_t kBlock = 1000;
  constexpr uint32_t kMiB = 1 << 20;
  const std::string old = patternedOld(6 * kMiB + 3 * kBlock);
  const auto oldBlocks = static_cast<uint32_t>(old.size() / kBlock);
  const auto copies = [](std::size_t count) {
    return std::vector<BlockSpec>(count, {BlockMode::CopyOld});
  };
  const auto then = [](std::vector<BlockSpec> blocks, const std::vector<BlockSpec>& more) {
    blocks.insert(blocks.end(), more.begin(), more.end());
    return blocks;
  };
  const std::vector<BlockSpec> literal = {
      {BlockMode::Literal, {}, 0, std::vector<uint8_t>(kBlock, 'L')}};
  const auto seek = [](uint32_t to) {
    return std::vector<BlockSpec>{{BlockMode::SeekOld, {}, to}};
  };
  struct Case {
    const char* shape;
    std::vector<BlockSpec> blocks;
    std::size_t frontBytes;
    bool copied;
    bool endsWithWholeBlock = false;
    // Blocks within NEW, the last of them short; 0: all. A module may count
    // more blocks than NEW has room for: those give nothing.
    std::size_t blocksInNew = 0;
  };
  const Case cases[] = {
      // A link's copied part that ends NEW: the copy passes the last marks.
      {"to NEW's end", then(seek(kMiB), copies(oldBlocks - kMiB / kBlock)), SIZE_MAX, true, true},
      // A chain link: a seek, its copied part up to OLD's end, its own part.
      {"to OLD's end",
       then(then(then(seek(2 * kMiB), copies(oldBlocks - 2 * kMiB / kBlock)), literal),
            then(seek(5), copies(40))),
       SIZE_MAX, true},
      {"short of OLD's end, twice",
       then(then(copies(3000), literal), then(seek(kMiB / 2), copies(2000))), SIZE_MAX, true},
      {"starting behind the part in memory", then(seek(3 * kMiB), copies(oldBlocks)), kMiB, true},
      {"beyond OLD's end", then(seek(4 * kMiB + 7), copies(2500)), SIZE_MAX, true},
      {"too far from OLD's end", copies(1200), SIZE_MAX, false},
      {"too short", then(copies(1000), literal), SIZE_MAX, false},
      // A jump to where a copy would start, to NEW's short last block: NEW
      // ends there, whatever blocks the module counts after it.
      {"a jump to NEW's last block", then(then(copies(5), seek(kMiB)), copies(40)), SIZE_MAX,
       false, false, 6},
  };
  for (const Case& c : cases) {
    for (const bool takesCopies : {true, false}) {
      SCOPED_TRACE(std::string(c.shape) + (takesCopies ? "" : ", refused"));
      const EncodedBlocks encoded = encodeBlocks(c.blocks);
      const std::vector<uint8_t> archive = archiveOf(encoded);
      const auto newSize =
          c.blocksInNew > 0
              ? static_cast<uint32_t>(c.blocksInNew) * kBlock - 1
              : static_cast<uint32_t>(c.blocks.size()) * kBlock - (c.endsWithWholeBlock ? 0 : 1);
      const ModuleHeader header = layout(kBlock, newSize, encoded.blockCount,
                                         static_cast<uint32_t>(encoded.control.size()));
      const std::vector<uint8_t> oldBytes = bytesOf(old);
      const auto decodeOnce = [&](bool copying, CopyingSink& sink, uint32_t& crc) {
        RecordingHooks hooks;
        Patcher patcher(hooks);
        patcher.setStepCount(25);
        MemorySource archiveStream(archive);
        PartlyMappedSource oldStream(oldBytes, c.frontBytes);
        CrcTakingSink summing(sink);
        std::optional<uint32_t> oldCrc;
        if (copying) oldCrc = crc32Update(oldBytes.data(), oldBytes.size(), 0);
        EXPECT_EQ(patcher.decodeBlocks(header, oldStream, summing, archiveStream, oldCrc),
                  PatchStatus::Ok);
        crc = summing.crc();
        return hooks.events;
      };
      CopyingSink plain(false);
      CopyingSink copying(takesCopies);
      uint32_t plainCrc = 0;
      uint32_t copyingCrc = 0;
      const std::string plainEvents = decodeOnce(false, plain, plainCrc);
      EXPECT_EQ(decodeOnce(true, copying, copyingCrc), plainEvents);
      ASSERT_EQ(copying.bytes.size(), newSize);
      EXPECT_TRUE(copying.bytes == plain.bytes);
      EXPECT_EQ(copyingCrc, crc32Update(plain.bytes.data(), plain.bytes.size(), 0));
      EXPECT_EQ(copying.copied > 0, takesCopies && c.copied);
    }
  }
}

// Blocks of no bytes (a module may say so) copy nothing: a jump among
// them starts no copy of OLD, whatever blocks follow it.
TEST(BlockDecoderTest, BlocksOfNoBytesStartNoCopy) {
  std::vector<BlockSpec> blocks = {{BlockMode::SeekOld, {}, 1 << 20}};
  blocks.insert(blocks.end(), 40, {BlockMode::CopyOld});
  const EncodedBlocks encoded = encodeBlocks(blocks);
  const std::vector<uint8_t> archive = archiveOf(encoded);
  const ModuleHeader header =
      layout(0, 100, encoded.blockCount, static_cast<uint32_t>(encoded.control.size()));
  const std::vector<uint8_t> oldBytes = bytesOf(patternedOld(2 << 20));
  RecordingHooks hooks;
  Patcher patcher(hooks);
  MemorySource archiveStream(archive);
  PartlyMappedSource oldStream(oldBytes, SIZE_MAX);
  CopyingSink sink(true);
  EXPECT_EQ(patcher.decodeBlocks(header, oldStream, sink, archiveStream,
                                 crc32Update(oldBytes.data(), oldBytes.size(), 0)),
            PatchStatus::Ok);
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_EQ(sink.copied, 0u);
}

}  // namespace
}  // namespace zpt
