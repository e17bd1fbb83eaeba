/*
 * Builds, reads and writes out stages, which are byte sequences described as pieces of open files.
 * StageSink turns written bytes into pieces of the spill and copied stretches into pieces of the
 * old stage, so a copy moves no data. StageSource serves such a list as one stream, and writeStage
 * puts its bytes into a real file. A stage made by the sink counts only once finish() has returned
 * true.
 */
#include "engine/stage.h"

#include <algorithm>

#include "module/crc32.h"

namespace zpt {

Stage::Stage(std::shared_ptr<platform::InputFile> file, uint64_t size) {
  append(file, 0, size);
}

void Stage::append(const std::shared_ptr<platform::InputFile>& file, uint64_t offset,
                   uint64_t length) {
  // Keeps empty pieces out of the list, so an empty stage has none.
  if (length == 0) return;
  size_ += length;
  if (!pieces_.empty()) {
    StagePiece& last = pieces_.back();
    // Bytes 0 to 99 followed by bytes 100 to 149 of the same file become one piece of 150.
    if (last.file == file && last.offset + last.length == offset) {
      last.length += length;
      return;
    }
  }
  pieces_.push_back({file, offset, length});
}

uint64_t Stage::appendPart(const Stage& other, uint64_t offset, uint64_t length) {
  uint64_t taken = 0;
  uint64_t at = 0;  // where the piece starts in `other`
  for (const StagePiece& piece : other.pieces_) {
    const uint64_t end = at + piece.length;
    if (end > offset && taken < length) {
      // With pieces of 100 and 50 bytes, offset 80 and length 40 take the last 20 bytes of the
      // first piece, then the first 20 of the second, where offset + taken has reached 100.
      const uint64_t from = std::max(offset + taken, at);
      const uint64_t count = std::min(end - from, length - taken);
      append(piece.file, piece.offset + (from - at), count);
      taken += count;
    }
    at = end;
  }
  return taken;
}

bool Stage::isFrontOf(const platform::InputFile& file) const {
  // One piece is enough to look at, since append joins stretches that adjoin. An empty stage gives
  // false.
  return pieces_.size() == 1 && pieces_.front().file.get() == &file &&
         pieces_.front().offset == 0;
}

// ---- StageSource

std::size_t StageSource::read(uint8_t* dest, std::size_t size) {
  std::size_t done = 0;
  uint64_t at = 0;
  for (const StagePiece& piece : stage_.pieces()) {
    const uint64_t end = at + piece.length;
    if (done < size && position_ >= at && position_ < end) {
      const auto want = static_cast<std::size_t>(std::min<uint64_t>(size - done, end - position_));
      // Pieces may share one file and thus its read position, so each read seeks first.
      piece.file->seek(piece.offset + (position_ - at));
      const std::size_t got = piece.file->read(dest + done, want);
      done += got;
      position_ += got;
      if (got < want) return done;  // the file ends early: so does the stage
    }
    at = end;
  }
  return done;
}

int StageSource::readByte() {
  uint8_t byte;
  return read(&byte, 1) == 1 ? byte : kEnd;
}

std::span<const uint8_t> StageSource::front(uint64_t bytes) {
  // Only the first call maps anything: later calls get the same span whatever size they ask for,
  // or an empty one if there is no mapping.
  if (!frontTried_) {
    frontTried_ = true;
    std::vector<platform::FilePiece> pieces;
    for (const StagePiece& piece : stage_.pieces()) {
      if (bytes == 0) break;
      const uint64_t length = std::min(bytes, piece.length);
      pieces.push_back({piece.file.get(), piece.offset, length});
      bytes -= length;
    }
    if (!pieces.empty()) front_ = platform::MappedRange::map(pieces);
  }
  return front_ ? front_->bytes() : std::span<const uint8_t>();
}

// ---- StageSink

bool StageSink::write(const uint8_t* data, std::size_t size) {
  // Taken before the write, as this is where the new bytes will begin in the spill.
  const uint64_t at = spill_.size();
  if (failed_ || !spill_.write(data, size)) {
    failed_ = true;
    return false;
  }
  made_.append(spillReader_, at, size);
  return true;
}

bool StageSink::copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t) {
  // Refusing a source other than OLD leaves failed_ alone, so the sink can still take those bytes
  // through write().
  if (failed_ || &source != &old_) return false;
  // OLD is what the module checked, so it has every byte the decoder copies.
  if (made_.appendPart(oldStage_, offset, length) != length) failed_ = true;
  return !failed_;
}

bool StageSink::finish() {
  if (!spill_.flushWrites()) failed_ = true;
  return !failed_;
}

bool writeStage(const Stage& stage, SinkStream& file, uint32_t& crc) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
  if (!buffer) return false;
  // After a later failure this covers only the chunks written before it, so the sum counts only
  // when the result is true.
  crc = 0;
  for (const StagePiece& piece : stage.pieces()) {
    piece.file->seek(piece.offset);
    for (uint64_t left = piece.length; left > 0;) {
      const auto want = static_cast<std::size_t>(std::min<uint64_t>(left, kPiece));
      if (piece.file->read(buffer.get(), want) != want || !file.write(buffer.get(), want)) {
        return false;
      }
      crc = crc32Update(buffer.get(), want, crc);
      left -= want;
    }
  }
  return true;
}

}  // namespace zpt
