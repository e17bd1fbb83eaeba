// Every service the system takes from the operating system: console text,
// progress marks, the program's own path, files and their times. The only
// header whose implementation makes system calls (posix.cpp, windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace zpt::platform {

// Called once at program start: a write beyond a file-size limit or into a
// closed pipe must fail with an error rather than end the process.
void startProcess();

// Console text (standard error), unbuffered and byte for byte.
void writeConsole(std::string_view text);

// Standard output (the installer's progress marks, the builder's reports),
// written through at once, so every point where output is flushed holds by
// construction.
void writeOutput(std::string_view text);
// True when standard error is a terminal, where progress may be drawn.
bool consoleIsTerminal();

// Why the last call of this layer that failed did so, in the system's words
// ("Permission denied"). Ask at once: any later call may change it.
std::string lastFailureText();

// Full path of the running program's own file, whatever argv[0] says.
std::string executablePath();

// Whether a file may be replaced by rename while this process has it open
// (Linux); where not (Windows), whatever replaces a file must not keep it
// open.
bool openFilesCanBeReplaced();

// The system's name as the installer's banner gives it ("Linux").
std::string systemName();

// The system and machine this program was built for, as zpt create
// --target names them ("linux-x86-64", "linux-arm64").
std::string nativeTarget();

// Asks for large memory pages behind a big table that is accessed at
// random, which spares most address translation misses. Only advice.
void adviseLargePages(void* data, std::size_t bytes);

// Has every block of 1 MiB or more taken from the system on its own and
// given back when freed. The allocator otherwise keeps such blocks, once
// some were freed, in its own heaps, where they stay in use after their
// release: a program that builds and drops tables of tens of MiB in turn
// would keep most of them.
void returnLargeBlocksAtOnce();

// Gives the whole memory pages within the range back to the system, which
// hands out zeroed ones if the range is touched again: for bytes that will
// not be read any more, in a buffer that stays in use. Only advice.
void releasePages(void* data, std::size_t bytes);

// True when the folder has an entry of that name, whatever it is: a file, a
// folder, a device, or a symbolic link even when it leads nowhere.
bool exists(const std::string& path);
// True when the two names are the same text or lead to the same existing
// file (links followed, hard links included).
bool sameFile(const std::string& a, const std::string& b);
bool isDirectory(const std::string& path);
// True when `path` leads to a regular file (links followed).
bool isRegularFile(const std::string& path);
// True when this process may make or replace a file under `path` without
// another account deciding where or how: no link on the way that another
// account may have planted, no folder on the way or at the end that every
// account may change at will (world-writable without the sticky bit), and
// nothing but a regular file, or nothing, under the name.
bool mayBeWritten(const std::string& path);
// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);
// The absolute path with every link, "." and ".." resolved; empty when
// `path` leads nowhere.
std::string realPath(const std::string& path);

// Access and modification time of a file, in seconds since 1970.
struct FileTimes {
  int64_t accessTime = 0;
  int64_t modifyTime = 0;
};
bool fileTimes(const std::string& path, FileTimes& times);

// Sets access and modification time, in seconds since 1970.
bool setFileTimes(const std::string& path, int32_t accessTime, int32_t modifyTime);

// Why a file could not be opened for reading.
enum class OpenFailure : uint8_t {
  None,
  Missing,     // no such file, or a link that leads nowhere
  NotRegular,  // a folder, FIFO, device or socket (or a link to one), or a
               // link that was not to be followed
  Unreadable,  // a regular file this process may not read
};

// "not a regular file" for NotRegular, else the system's words for the
// failure, as lastFailureText(); ask at once.
std::string openFailureText(OpenFailure failure);

// Whether opening a file follows a symbolic link at its last name; a file
// the user named is opened with Follow. Refuse guards the last name only: a
// file found in a folder tree is opened through FolderTree (folder_tree.h).
// Either way a link on the way that another account may have planted (in a
// folder that others may write, belonging neither to this process's
// account nor to the folder's owner) is never followed: the file is then
// NotRegular.
enum class Links : uint8_t { Follow, Refuse };

// Which file it is (its device and its number there), and what tells
// whether it was changed: its size, and the times of its last modification
// and of its last change of any kind (set by the system; no writer can keep
// it). All zero when the system could not say.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modifyNanos = 0;
  int64_t changeNanos = 0;
  // Another account may write the file: it belongs to one, or its mode
  // lets its group or others write. What was read of it then holds only
  // as long as it was read; no stamp shows every change (the times move
  // in steps of the system's clock).
  bool writableByOthers = false;
  bool operator==(const FileStamp&) const = default;
  // No file: the system could not say, or no stamp holds.
  bool empty() const { return file == 0; }
};

class MappedRange;

// A regular file opened for binary reading. Only regular files (or links to
// them, where links are followed) are opened: a FIFO, a device or a socket
// never is, so opening never blocks and never has a device's side effects.
// It is read through a buffer (the fastest way front to back), and its
// front, once asked for, through a memory map, so that reads anywhere there
// make no system call; if the file shrinks meanwhile, the part gone reads as
// zero bytes instead of ending the process.
class InputFile final : public SourceStream {
 public:
  // Nothing when the file cannot be opened; `failure` then says why, and
  // lastFailureText() too when it is Missing or Unreadable.
  static std::unique_ptr<InputFile> open(const std::string& path,
                                         OpenFailure* failure = nullptr,
                                         Links links = Links::Follow);
  // The running program's own file: the one the system started, whatever
  // its name leads to now (another file may have taken the name since).
  // Nothing when it cannot be opened.
  static std::unique_ptr<InputFile> openOwnProgram();
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::size_t read(uint8_t* dest, std::size_t size) override;
  int readByte() override;
  void seek(uint64_t offset) override { position_ = offset; }
  uint64_t position() const override { return position_; }
  uint64_t size() const override;
  FileStamp stamp() const;
  // Maps the front of the file, once; reads there are then served from the
  // map.
  std::span<const uint8_t> front(uint64_t bytes) override;
  InputFile* openFile() override { return this; }
  // Another reader of the same file, whatever its names become, with a
  // position of its own. Nothing when none can be had.
  std::unique_ptr<InputFile> reopen() const { return readerOf(fd_); }

 private:
  friend class BackupCopy;
  friend class FolderTree;
  friend class MappedRange;
  friend class ReplacementFile;
  explicit InputFile(int fd) : fd_(fd) {}
  // A reader of the file open as `fd`, on a descriptor of its own; nothing
  // when none can be had.
  static std::unique_ptr<InputFile> readerOf(int fd);
  void map(uint64_t size);
  bool fill();
  std::size_t readBuffered(uint8_t* dest, std::size_t size);

  static constexpr std::size_t kBufferSize = 64 * 1024;
  int fd_;
  uint64_t position_ = 0;
  bool mapTried_ = false;
  const uint8_t* map_ = nullptr;
  uint64_t mapSize_ = 0;
  uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

// A stretch of a file.
struct FilePiece {
  const InputFile* file;
  uint64_t offset;
  uint64_t length;
};

// Pieces of files one behind the other in memory, read-only, for as long as
// this lives. Pages that lie in a piece as they lie in its file are mapped
// from it, so they cost no memory of the program's own; the others are
// read. If a file shrinks meanwhile, the part gone reads as zero bytes
// instead of ending the process.
class MappedRange {
 public:
  // Nothing when the memory cannot be had or a piece cannot be read in
  // full.
  static std::unique_ptr<MappedRange> map(const std::vector<FilePiece>& pieces);
  ~MappedRange();
  MappedRange(const MappedRange&) = delete;
  MappedRange& operator=(const MappedRange&) = delete;
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedRange(uint8_t* data, std::size_t size, std::size_t reserved)
      : data_(data), size_(size), reserved_(reserved) {}
  uint8_t* data_;
  std::size_t size_;
  std::size_t reserved_;
};

// A file being made in a folder. It has no name until it is placed, so a
// kill leaves nothing behind; where the file system cannot make nameless
// files it has a hidden temporary name (".zpt-new-" and six characters),
// removed when the file is dropped unplaced.
struct StagedFile {
  int fd = -1;
  std::string folder;
  // The folder, open, where the system works on names by a folder's
  // descriptor: every name below is then taken in the folder it was opened
  // as, whatever becomes of the path.
  int folderFd = -1;
  std::string temporaryPath;  // empty while the file has no name
};

// A copy of a regular file for keeping aside, made whole and flushed to disk
// before it gets a name. It keeps the source's owner and group where this
// process may set them; its permission bits are the source's without
// setuid, setgid or sticky bits, so a copy never grants more than the
// source did.
class BackupCopy {
 public:
  // Sees each piece of the contents as it is copied.
  using PieceObserver = std::function<void(const uint8_t* piece, std::size_t size)>;
  // Copies all of `source` into a new file in the folder of `besideName`
  // (the folder refused as for ReplacementFile::create), showing every
  // piece to `seen`. Given `copiedUnseen`, the system may
  // copy the file itself where it can (file systems that share blocks then
  // share them), `seen` sees nothing, and `copiedUnseen` says so. Nothing
  // when the copy cannot be made in full.
  static std::unique_ptr<BackupCopy> make(InputFile& source, const std::string& besideName,
                                          const PieceObserver& seen = {},
                                          bool* copiedUnseen = nullptr);
  ~BackupCopy();
  BackupCopy(const BackupCopy&) = delete;
  BackupCopy& operator=(const BackupCopy&) = delete;

  enum class Placed : uint8_t { Done, Taken, Failed };
  // Gives the copy the name `name`, which lies in the folder of the
  // `besideName` it was made for, unless an entry of that name exists
  // (Taken), in one step, so another run can never lose its copy to ours.
  Placed placeAs(const std::string& name);
  // Gives the copy the name `name`, replacing a regular file or a symbolic
  // link of that name (the link itself, never what it leads to). Anything
  // else of that name is left alone and the copy fails.
  bool placeOver(const std::string& name);
  // The copy, opened for reading: exactly the bytes that were copied,
  // whatever later happens to the name it was given. Nothing on failure.
  std::unique_ptr<InputFile> contents() const;

 private:
  explicit BackupCopy(StagedFile staged) : staged_(std::move(staged)) {}
  StagedFile staged_;
  bool placed_ = false;
};

// Flushes to disk the files placed with ReplacementFile::deferFlush() that
// still bear the name they were given: the step of the run that was to
// replace them did not. Only best effort, as those files are steps on the
// way to others.
void flushDeferredFiles();

// A new file written beside `target`, which it replaces in one rename once
// complete. `target` may be a symbolic link that may be followed (see
// Links): the file it leads to is replaced. Dropped without commit(), it
// leaves `target` as it was and no file behind. While it is written it is
// this process's own, readable and writable by nobody else.
class ReplacementFile final : public SinkStream {
 public:
  // The replaced file's owner, group and permission bits are kept where this
  // process may set the owner, and so are setuid and setgid where the file
  // has no other name (one hard link); a file that changes owner loses
  // them. Where the replaced file may have been planted by another account
  // (it belongs to neither this account nor the folder's owner, in a folder
  // that others may write), nothing of it is kept: the new file is made as
  // if nothing was replaced. A new file belongs to this process's account
  // and takes the permission bits of `modeDonor` (without setuid, setgid or
  // sticky bits) when given, else the usual default. Nothing when `target`
  // exists as anything but a regular file, when this process may not write
  // it, when it is a link that may not be followed, when its folder is one
  // that every account may change at will (world-writable without the
  // sticky bit), or when no file can be made there.
  //
  // With MissingFolders::Make, the folders on the way to `target` that are
  // missing are made first, one by one, each in the one before it, with
  // the mode a new folder gets (0777 less the umask); they stay if the
  // file is not made after all.
  enum class MissingFolders : uint8_t { Fail, Make };
  static std::unique_ptr<ReplacementFile> create(const std::string& target,
                                                 const InputFile* modeDonor = nullptr,
                                                 MissingFolders folders = MissingFolders::Fail);
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool write(const uint8_t* data, std::size_t size) override;
  // Copies from an InputFile with the system's file-to-file copy, which
  // some file systems make by sharing the source's blocks.
  bool copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t crc) override;

  // Flushes all written bytes to disk and sets the times. False when any
  // write or the flush failed.
  bool finish(int32_t accessTime, int32_t modifyTime);
  bool finish();
  // Before finish(): adds execute permission wherever read permission is
  // granted.
  void makeExecutable() { executable_ = true; }
  // Before the first write: a later step of this run replaces the file, so
  // it need not reach the disk on its own. It is written and placed without
  // a flush, and flushed by flushDeferredFiles() unless another file takes
  // its name first. A no-op where the system always flushes.
  void deferFlush() { deferred_ = true; }
  // Renames the finished file onto the target. False when that failed, in
  // which case the target is left as it was.
  bool commit();
  // Hands the bytes written so far to the file, so that a reader of it
  // (contents()) sees them. False when that failed.
  bool flushWrites() { return flushBuffer(); }
  // The file being made, opened for reading: it stays readable as long as
  // the reader lives, placed or not.
  std::unique_ptr<InputFile> contents() const;
  uint64_t size() const { return written_ + bufferLength_; }
  // The stamp of the file made; after commit(), of the file under the
  // target's name.
  FileStamp stamp() const;

 private:
  ReplacementFile(StagedFile staged, std::string finalPath, bool replacing);
  bool flushBuffer();
  bool writeDirect(const uint8_t* data, std::size_t size);
  void applyOwnerAndMode();

  static constexpr std::size_t kBufferSize = 64 * 1024;
  StagedFile staged_;
  std::string finalPath_;
  bool replacing_;
  // What finish() gives the file: owner and group (-1: leave), mode bits.
  int64_t owner_ = -1;
  int64_t group_ = -1;
  uint32_t mode_ = 0;
  bool executable_ = false;
  bool deferred_ = false;
  bool failed_ = false;
  bool finished_ = false;
  bool committed_ = false;
  uint64_t written_ = 0;
  uint64_t writebackFrom_ = 0;  // where the disk was last asked to start writing
  std::size_t bufferLength_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // made at the first short write
};

}  // namespace zpt::platform
