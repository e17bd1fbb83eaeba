// Stages of a chain held as descriptions. A chain of modules rebuilds a large
// file one region at a time: each link's NEW file (a stage) is the next
// link's OLD and is replaced again later in the run. Such a stage need not
// be written out: it is the rest of the stage before it (copied unchanged)
// followed by the few MiB its link decoded, so it is described by where
// those bytes lie, in files open for reading. The decoded bytes of every
// link go, one behind the other, into one file being written (the spill);
// for a chain, whose last link copies them all in order and adds its own,
// that file is then NEW itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/stream.h"

namespace zpt {

struct StagePiece {
  std::shared_ptr<platform::InputFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class Stage {
 public:
  Stage() = default;
  // All of `file`, of `size` bytes.
  Stage(std::shared_ptr<platform::InputFile> file, uint64_t size);

  // Appends `length` bytes of `file` from `offset` on; a piece that goes on
  // where the last one ends in the same file joins it.
  void append(const std::shared_ptr<platform::InputFile>& file, uint64_t offset, uint64_t length);
  // Appends the bytes [offset, offset + length) of `other`, as far as it has
  // them; returns how many it had.
  uint64_t appendPart(const Stage& other, uint64_t offset, uint64_t length);

  uint64_t size() const { return size_; }
  const std::vector<StagePiece>& pieces() const { return pieces_; }
  // Whether the stage is the first size() bytes of `file`, in order.
  bool isFrontOf(const platform::InputFile& file) const;

 private:
  std::vector<StagePiece> pieces_;
  uint64_t size_ = 0;
};

// A stage read as one stream. Its front, as far as the first piece reaches,
// is mapped from that piece's file; the rest is read piece by piece.
class StageSource final : public SourceStream {
 public:
  explicit StageSource(const Stage& stage) : stage_(stage) {}
  std::size_t read(uint8_t* dest, std::size_t size) override;
  int readByte() override;
  void seek(uint64_t offset) override { position_ = offset; }
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return stage_.size(); }
  std::span<const uint8_t> front(uint64_t bytes) override;
  const Stage& stage() const { return stage_; }

 private:
  const Stage& stage_;
  uint64_t position_ = 0;
  std::unique_ptr<platform::MappedRange> front_;
  bool frontTried_ = false;
};

// Takes a module's NEW as a stage. Stretches the decoder copies unchanged
// from OLD (`old`, described by `oldStage`) become pieces of OLD's own;
// written bytes go to the end of the spill, and the stage takes them from
// there.
class StageSink final : public SinkStream {
 public:
  StageSink(const SourceStream& old, const Stage& oldStage, platform::ReplacementFile& spill,
            std::shared_ptr<platform::InputFile> spillReader)
      : old_(old), oldStage_(oldStage), spill_(spill), spillReader_(std::move(spillReader)) {}
  bool write(const uint8_t* data, std::size_t size) override;
  bool copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t crc) override;
  // Hands the written bytes to the spill; false when anything failed.
  bool finish();
  // The stage made.
  Stage& made() { return made_; }

 private:
  const SourceStream& old_;
  const Stage& oldStage_;
  platform::ReplacementFile& spill_;
  std::shared_ptr<platform::InputFile> spillReader_;
  Stage made_;
  bool failed_ = false;
};

// Writes all of `stage` to `file`, reading it and summing what it writes.
// False when a piece could not be read in full or a write failed.
bool writeStage(const Stage& stage, SinkStream& file, uint32_t& crc);

}  // namespace zpt
