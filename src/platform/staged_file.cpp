/*
 * Both classes own a staged file that takes its final name at most once. Their destructors hand it
 * to dropStaged, which removes it if it was never placed. ReplacementFile gathers small writes in
 * a buffer, and commit() works only after a finish without failure.
 */
#include "platform/staged_file.h"

#include <cstring>

namespace zpt::platform {

// ---- BackupCopy

BackupCopy::~BackupCopy() { dropStaged(staged_); }

std::unique_ptr<InputFile> BackupCopy::contents() const {
  return InputFile::readerOf(staged_.fd);
}

BackupCopy::Placed BackupCopy::placeAs(const std::string& name) {
  if (placed_) return Placed::Failed;
  const Placed result = placeStaged(staged_, name);
  // Taken leaves placed_ false, so another name or placeOver can still be tried.
  placed_ = result == Placed::Done;
  return result;
}

bool BackupCopy::placeOver(const std::string& name) {
  if (placed_) return false;
  placed_ = replaceWithStaged(staged_, name);
  return placed_;
}

// ---- ReplacementFile

ReplacementFile::ReplacementFile(StagedFile staged, std::string finalPath, bool replacing)
    : staged_(std::move(staged)), finalPath_(std::move(finalPath)), replacing_(replacing) {}

ReplacementFile::~ReplacementFile() { dropStaged(staged_); }

std::unique_ptr<InputFile> ReplacementFile::contents() const {
  return InputFile::readerOf(staged_.fd);
}

bool ReplacementFile::flushBuffer() {
  if (bufferLength_ > 0 && !failed_) failed_ = !writeDirect(buffer_.get(), bufferLength_);
  // Emptied after a failure too; failed_ already bars later writes.
  bufferLength_ = 0;
  return !failed_;
}

bool ReplacementFile::write(const uint8_t* data, std::size_t size) {
  if (failed_ || finished_) return false;
  // A write that exactly fills the buffer stays in it; one byte more flushes first.
  if (bufferLength_ + size > kBufferSize) {
    if (!flushBuffer()) return false;
    if (size >= kBufferSize) {
      failed_ = !writeDirect(data, size);
      return !failed_;
    }
  }
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  std::memcpy(buffer_.get() + bufferLength_, data, size);
  bufferLength_ += size;
  return true;
}

bool ReplacementFile::commit() {
  if (!finished_ || failed_ || committed_) return false;
  const bool durable = !deferred_;
  // Once the old file is removed ahead, the name is free and is taken as for a new file.
  const bool replacing = replacing_ && !(deferred_ && removeAheadOfDeferred(staged_, finalPath_));
  if (!replacing && placeStaged(staged_, finalPath_, durable) == BackupCopy::Placed::Done) {
    committed_ = true;
  } else {
    // Replacing, or another run made the file meanwhile.
    committed_ = replaceWithStaged(staged_, finalPath_, durable);
  }
  if (committed_) notePlaced(staged_, finalPath_, deferred_);
  return committed_;
}

}  // namespace zpt::platform
