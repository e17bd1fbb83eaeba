// The platform services on Windows, for the installer.
//
// Names are UTF-8 bytes, turned into the system's UTF-16 names; a name that
// is not valid UTF-8 names nothing. '/' and '\' both separate folders.
// Files are opened as Win32 handles and kept in the descriptors that
// platform.h declares as the handles' values: the system's handles fit in
// 32 bits (it documents that a handle may be truncated and sign-extended),
// so an int holds one whole, and a C run time's descriptor table is not
// needed.
// Windows has no nameless files: a file being made always has a temporary
// ".zpt-new-XXXXXX" name in its folder until it is placed.
//
// Not here, because the builder is not built for Windows: what only the
// builder takes (folder_tree.h, output_file.h).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/staged_file.h"

namespace zpt::platform {
namespace {

// Seconds between 1601 (FILETIME's epoch) and 1970.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns ticks
// ReadFile and WriteFile take at most this many bytes at once.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Keeps the thread's last error across clean-up calls.
class SavedError {
 public:
  SavedError() : error_(::GetLastError()) {}
  ~SavedError() { ::SetLastError(error_); }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;

 private:
  DWORD error_;
};

// A path whose full form has MAX_PATH characters or more reaches the system
// only in that full form behind the "\\?\" prefix (which takes no "." or
// ".." parts). Shorter ones, which the system takes as they are, are left
// so; so is a path that has a prefix already.
std::wstring reachable(std::wstring wide) {
  // Room for the 8.3 name of a file in a folder of the longest short path.
  constexpr std::size_t kShortPath = MAX_PATH - 12;
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed || length < kShortPath) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The UTF-16 form of the UTF-8 name `path`, as the system can reach it;
// false (with the thread's last error set) when it is empty, holds a zero
// byte or is not valid UTF-8.
bool wideName(const std::string& path, std::wstring& wide) {
  if (path.empty() || path.find('\0') != std::string::npos || path.size() > INT_MAX) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const int size = static_cast<int>(path.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size,
                                           nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(),
                            length) != length) {
    return false;
  }
  wide = reachable(std::move(wide));
  return true;
}

std::string utf8Name(const wchar_t* wide, std::size_t length) {
  if (length == 0 || length > INT_MAX) return {};
  const int size = static_cast<int>(length);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), bytes, nullptr, nullptr);
  return text;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// `folder` and `name` joined by a separator.
std::string inFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && isSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

bool nameIsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_DRIVE ||
         error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME ||
         error == ERROR_NO_UNICODE_TRANSLATION || error == ERROR_DIRECTORY;
}

// True for names that lead to a device rather than a file: the device
// namespace ("\\.\pipe\x", "//./COM1"), "\\?\" names other than of drives
// and shares, and the reserved names (CON, NUL, COM1, "nul.txt"...) in any
// folder. Opening a device can block or have effects of its own.
bool namesDevice(const std::string& path) {
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && isSeparator(path[3])) {
    if (path[2] == '.') return true;
    if (path[2] == '?') {
      const std::string rest = path.substr(4);
      const bool drive = rest.size() >= 2 && rest[1] == ':';
      const bool share = rest.size() >= 4 && (rest.compare(0, 3, "UNC") == 0 ||
                                              rest.compare(0, 3, "unc") == 0) &&
                         isSeparator(rest[3]);
      if (!drive && !share) return true;
    }
  }
  std::size_t start = path.find_last_of("/\\:");
  start = start == std::string::npos ? 0 : start + 1;
  std::string base = path.substr(start, path.find('.', start) - start);
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

// The descriptor that owns `handle`; -1 (and `handle` closed) for a value
// that would read as no descriptor, which a file's handle never has.
int descriptorOf(HANDLE handle) {
  const auto value = reinterpret_cast<intptr_t>(handle);
  if (value <= 0 || value > INT_MAX) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int>(value);
}

// Opens `path` to look at it: no access to its contents, every kind of
// entry, folders included. `follow`: a link is followed to what it leads to.
HANDLE openToLookAt(const std::wstring& path, bool follow, DWORD access = FILE_READ_ATTRIBUTES) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

bool informationOf(const std::string& path, bool follow, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring wide;
  if (!wideName(path, wide) || namesDevice(path)) return false;
  const HANDLE handle = openToLookAt(wide, follow);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
  const SavedError saved;
  ::CloseHandle(handle);
  return ok;
}

bool isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool isLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

FILETIME fileTimeOf(int64_t seconds) {
  const auto ticks = static_cast<uint64_t>((seconds + kEpochDifference) * kTicksPerSecond);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

int64_t nanosOf(int64_t ticks) { return (ticks - kEpochDifference * kTicksPerSecond) * 100; }
int64_t nanosOf(const FILETIME& time) {
  return nanosOf(static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                      time.dwLowDateTime));
}

// Reads up to `size` bytes at `offset`; fewer only at the end or on error.
std::size_t readAt(HANDLE handle, uint8_t* dest, std::size_t size, uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!::ReadFile(handle, dest + done, chunk, &n, &at) || n == 0) break;
    done += n;
  }
  return done;
}

bool writeAll(HANDLE handle, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::WriteFile(handle, data, chunk, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Text to a standard handle: to a console as characters (the UTF-8 text
// converted, so names show as they are whatever the console's code page),
// elsewhere byte for byte.
void writeText(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode;
  if (::GetConsoleMode(handle, &mode) && text.size() <= INT_MAX) {
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length > 0) {
      std::wstring wide(static_cast<std::size_t>(length), L'\0');
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
      DWORD written = 0;
      if (::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written, nullptr)) {
        return;
      }
    }
  }
  writeAll(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

void startProcess() {
  // No dialog box for a drive without a medium: the call fails instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void writeConsole(std::string_view text) { writeText(STD_ERROR_HANDLE, text); }

void writeOutput(std::string_view text) { writeText(STD_OUTPUT_HANDLE, text); }

bool consoleIsTerminal() {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string lastFailureText() {
  const DWORD error = ::GetLastError();
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = message ? utf8Name(message, length) : std::string();
  if (message) ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(error);
  ::SetLastError(error);
  return text;
}

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return utf8Name(buffer.data(), length);
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool openFilesCanBeReplaced() { return false; }

std::string systemName() { return "Windows"; }

std::string nativeTarget() { return "windows"; }

// Large pages need a privilege that an installer should not ask for.
void adviseLargePages(void* data, std::size_t bytes) {
  (void)data;
  (void)bytes;
}

void returnLargeBlocksAtOnce() {}

// The memory stays with the program until its buffer is freed.
void releasePages(void* data, std::size_t bytes) {
  (void)data;
  (void)bytes;
}

bool exists(const std::string& path) {
  std::wstring wide;
  if (!wideName(path, wide)) return false;
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // An entry in use by the system cannot even be looked at, but is there.
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return informationOf(a, true, first) && informationOf(b, true, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool isDirectory(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return informationOf(path, true, info) && isFolder(info.dwFileAttributes);
}

// Folders here take no sticky bit and links are the system's to judge.
bool mayBeWritten(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return !informationOf(path, true, info) || !isFolder(info.dwFileAttributes);
}

bool isRegularFile(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return informationOf(path, true, info) && !isFolder(info.dwFileAttributes);
}

std::string folderOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (separator == std::string::npos) return drive ? path.substr(0, 2) + "." : ".";
  // The root keeps its separator: "\", "C:\", "//server/share/".
  const std::size_t rootEnd = drive ? 2 : 0;
  if (separator == rootEnd) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

std::string realPath(const std::string& path) {
  std::wstring wide;
  if (!wideName(path, wide) || namesDevice(path)) return {};
  const HANDLE handle = openToLookAt(wide, true);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length;
  while ((length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), 0)) >=
         buffer.size()) {
    buffer.resize(length + 1);
  }
  ::CloseHandle(handle);
  return utf8Name(buffer.data(), length);
}

bool fileTimes(const std::string& path, FileTimes& times) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!informationOf(path, true, info)) return false;
  times.accessTime = nanosOf(info.ftLastAccessTime) / 1000000000;
  times.modifyTime = nanosOf(info.ftLastWriteTime) / 1000000000;
  return true;
}

bool setFileTimes(const std::string& path, int32_t accessTime, int32_t modifyTime) {
  std::wstring wide;
  if (!wideName(path, wide) || namesDevice(path)) return false;
  const HANDLE handle = openToLookAt(wide, true, FILE_WRITE_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME access = fileTimeOf(accessTime);
  const FILETIME modify = fileTimeOf(modifyTime);
  const bool ok = ::SetFileTime(handle, nullptr, &access, &modify) != 0;
  const SavedError saved;
  ::CloseHandle(handle);
  return ok;
}

// ---- InputFile

std::string openFailureText(OpenFailure failure) {
  return failure == OpenFailure::NotRegular ? "not a regular file" : lastFailureText();
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path, OpenFailure* failure,
                                           Links links) {
  OpenFailure ignored;
  OpenFailure& why = failure ? *failure : ignored;
  why = OpenFailure::None;
  const bool follow = links == Links::Follow;
  std::wstring wide;
  if (!wideName(path, wide)) {
    why = OpenFailure::Missing;
    return nullptr;
  }
  if (namesDevice(path)) {
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  // Judged before opening, on the entry itself and then on what it leads to.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = nameIsMissing(::GetLastError()) ? OpenFailure::Missing : OpenFailure::Unreadable;
    return nullptr;
  }
  if ((!follow && isLink(attributes)) || isFolder(attributes) ||
      (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A link that leads to a folder cannot be opened as a file.
    BY_HANDLE_FILE_INFORMATION info;
    const bool folder = informationOf(path, true, info) && isFolder(info.dwFileAttributes);
    ::SetLastError(error);
    why = folder                   ? OpenFailure::NotRegular
          : nameIsMissing(error)   ? OpenFailure::Missing
                                   : OpenFailure::Unreadable;
    return nullptr;
  }
  // Judged again on what was opened: a folder or a link may have taken the
  // name meanwhile.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      isFolder(info.dwFileAttributes) || (!follow && isLink(info.dwFileAttributes))) {
    ::CloseHandle(handle);
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  const int fd = descriptorOf(handle);
  if (fd < 0) {
    why = OpenFailure::Unreadable;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

// The running program's file cannot be replaced or written while it runs;
// it can be renamed, and another file put under its name, so it is opened
// once, at the start, and read from that handle only.
std::unique_ptr<InputFile> InputFile::openOwnProgram() { return open(executablePath()); }

// The front is read into memory rather than mapped: a mapped file cannot be
// replaced by rename while the map lives. Where the file ends early, the
// rest reads as zero bytes. Without memory for it the file is read through
// the buffer.
void InputFile::map(uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return;
  const auto length = static_cast<std::size_t>(size);
  auto* data = new (std::nothrow) uint8_t[length];
  if (!data) return;
  const std::size_t got = readAt(handleOf(fd_), data, length, 0);
  std::memset(data + got, 0, length - got);
  map_ = data;
  mapSize_ = size;
}

InputFile::~InputFile() {
  delete[] map_;
  ::CloseHandle(handleOf(fd_));
}

// A mapped file cannot be replaced while the map lives: the pieces are
// read.
std::unique_ptr<MappedRange> MappedRange::map(const std::vector<FilePiece>& pieces) {
  uint64_t size = 0;
  for (const FilePiece& piece : pieces) size += piece.length;
  if (size == 0 || size > SIZE_MAX) return nullptr;
  auto* const data = new (std::nothrow) uint8_t[static_cast<std::size_t>(size)];
  if (!data) return nullptr;
  std::unique_ptr<MappedRange> range(new MappedRange(data, static_cast<std::size_t>(size), 0));
  uint8_t* at = data;
  for (const FilePiece& piece : pieces) {
    const auto length = static_cast<std::size_t>(piece.length);
    if (readAt(handleOf(piece.file->fd_), at, length, piece.offset) != length) return nullptr;
    at += length;
  }
  return range;
}

MappedRange::~MappedRange() { delete[] data_; }

std::unique_ptr<InputFile> InputFile::readerOf(int fd) {
  HANDLE reader;
  if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(fd), ::GetCurrentProcess(), &reader, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  const int readerFd = descriptorOf(reader);
  if (readerFd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(readerFd));
}

namespace {

FileStamp stampOf(int fd) {
  const HANDLE handle = handleOf(fd);
  // The volume, file number and size; the change time only comes with the
  // basic information.
  BY_HANDLE_FILE_INFORMATION which;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &which) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return {};
  }
  auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  return {which.dwVolumeSerialNumber, join(which.nFileIndexHigh, which.nFileIndexLow),
          join(which.nFileSizeHigh, which.nFileSizeLow), nanosOf(basic.LastWriteTime.QuadPart),
          nanosOf(basic.ChangeTime.QuadPart)};
}

}  // namespace

FileStamp InputFile::stamp() const { return stampOf(fd_); }

uint64_t InputFile::size() const {
  LARGE_INTEGER size;
  return ::GetFileSizeEx(handleOf(fd_), &size) && size.QuadPart > 0
             ? static_cast<uint64_t>(size.QuadPart)
             : 0;
}

// Loads the buffer from the current position; false at the end or on error.
bool InputFile::fill() {
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  bufferStart_ = position_;
  bufferLength_ = readAt(handleOf(fd_), buffer_.get(), kBufferSize, position_);
  return bufferLength_ > 0;
}

std::size_t InputFile::readBuffered(uint8_t* dest, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const bool buffered =
        position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_;
    if (!buffered && size - done >= kBufferSize) {
      // A large read goes straight to its destination.
      const std::size_t n = readAt(handleOf(fd_), dest + done, size - done, position_);
      done += n;
      position_ += n;
      break;
    }
    if (!buffered && !fill()) break;
    const std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
    const std::size_t count = std::min(size - done, bufferLength_ - offset);
    std::memcpy(dest + done, buffer_.get() + offset, count);
    done += count;
    position_ += count;
  }
  return done;
}

// ---- Staged files

namespace {

constexpr std::string_view kStagedPrefix = ".zpt-new-";
constexpr std::size_t kStagedNameLength = kStagedPrefix.size() + 6;

// Removes the staged files that killed runs left in `folder`. A staged file
// is open, without sharing, while its run lives; one that can be opened
// without sharing is abandoned. Only regular files are removed.
void removeAbandonedStaged(const std::string& folder) {
  std::wstring pattern;
  if (!wideName(inFolder(folder, std::string(kStagedPrefix) + "*"), pattern)) return;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    const std::string name = utf8Name(found.cFileName, std::wcslen(found.cFileName));
    if (name.size() == kStagedNameLength && name.starts_with(kStagedPrefix) &&
        !isFolder(found.dwFileAttributes) && !isLink(found.dwFileAttributes)) {
      names.push_back(inFolder(folder, name));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::string& path : names) {
    std::wstring wide;
    if (!wideName(path, wide)) continue;
    const HANDLE handle = ::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
        !isFolder(info.dwFileAttributes) && !isLink(info.dwFileAttributes)) {
      FILE_DISPOSITION_INFO remove{TRUE};
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    ::CloseHandle(handle);
  }
}

// A fresh staged name in `folder`.
std::string stagedName(const std::string& folder, int attempt) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^
                  (static_cast<uint64_t>(::GetCurrentProcessId()) << 40) ^
                  static_cast<uint64_t>(attempt) * 7919;
  std::string name(kStagedPrefix);
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name += kDigits[(seed >> 33) % 36];
  }
  return inFolder(folder, name);
}

bool createStaged(const std::string& folder, StagedFile& staged) {
  staged.folder = folder;
  removeAbandonedStaged(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = stagedName(folder, attempt);
    std::wstring wide;
    if (!wideName(path, wide)) return false;
    // Shared for deletion only, which the rename that places it needs.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return false;
    }
    staged.fd = descriptorOf(handle);
    if (staged.fd < 0) {
      const SavedError saved;
      ::DeleteFileW(wide.c_str());
      return false;
    }
    staged.temporaryPath = std::move(path);
    return true;
  }
  return false;
}

bool moveStaged(StagedFile& staged, const std::string& name, DWORD flags) {
  std::wstring from;
  std::wstring to;
  if (!wideName(staged.temporaryPath, from) || !wideName(name, to)) return false;
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return false;
  staged.temporaryPath.clear();
  return true;
}

// Only a regular file or a link (itself) is ever replaced.
bool mayBeReplaced(const std::string& name) {
  std::wstring wide;
  if (!wideName(name, wide) || namesDevice(name)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return nameIsMissing(::GetLastError());
  return isLink(attributes) || !isFolder(attributes);
}

bool copyContents(HANDLE from, HANDLE to, const BackupCopy::PieceObserver& seen) {
  std::vector<uint8_t> buffer(256 * 1024);
  for (uint64_t offset = 0;;) {
    DWORD n = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &at)) {
      return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    if (n == 0) return true;
    if (!writeAll(to, buffer.data(), n)) return false;
    if (seen) seen(buffer.data(), n);
    offset += n;
  }
}

// Follows links from `path` to the file they lead to, so that a replacement
// lands on that file, not on the link.
std::string resolveLinks(const std::string& path) {
  std::wstring wide;
  if (!wideName(path, wide)) return path;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !isLink(attributes)) return path;
  const std::string resolved = realPath(path);
  return resolved.empty() ? path : resolved;
}

}  // namespace

// ---- Steps on staged files (staged_file.h)

void dropStaged(StagedFile& staged) {
  if (staged.fd >= 0) ::CloseHandle(handleOf(staged.fd));
  staged.fd = -1;
  std::wstring wide;
  if (!staged.temporaryPath.empty() && wideName(staged.temporaryPath, wide)) {
    // A reader of the file still open defers this until it is closed.
    ::DeleteFileW(wide.c_str());
  }
  staged.temporaryPath.clear();
}

// Gives the staged file `name` unless an entry of that name exists.
// Every file is flushed as it is finished and every move written through:
// `durable` is always taken as true.
BackupCopy::Placed placeStaged(StagedFile& staged, const std::string& name, bool) {
  if (moveStaged(staged, name, 0)) return BackupCopy::Placed::Done;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? BackupCopy::Placed::Taken
                                                                      : BackupCopy::Placed::Failed;
}

// Gives the staged file `name` in one rename, replacing what is there.
bool replaceWithStaged(StagedFile& staged, const std::string& name, bool) {
  return mayBeReplaced(name) && moveStaged(staged, name, MOVEFILE_REPLACE_EXISTING);
}

// Nothing is deferred here (see placeStaged), so nothing is held either.
bool removeAheadOfDeferred(const StagedFile&, const std::string&) { return false; }
void notePlaced(const StagedFile&, const std::string&, bool) {}
void flushDeferredFiles() {}

// ---- BackupCopy

// The copy's permissions are those its folder gives a new file.
std::unique_ptr<BackupCopy> BackupCopy::make(InputFile& source, const std::string& besideName,
                                             const PieceObserver& seen, bool* copiedUnseen) {
  // Every byte is copied by reading it here.
  if (copiedUnseen) *copiedUnseen = false;
  StagedFile staged;
  if (!createStaged(folderOf(besideName), staged)) return nullptr;
  std::unique_ptr<BackupCopy> copy(new BackupCopy(std::move(staged)));
  const HANDLE handle = handleOf(copy->staged_.fd);
  if (!copyContents(handleOf(source.fd_), handle, seen)) return nullptr;
  if (!::FlushFileBuffers(handle)) return nullptr;
  return copy;
}

// ---- ReplacementFile

// The new file's permissions are those its folder gives a new file; the
// replaced file's own permissions and attributes are not kept, and
// `modeDonor` is not used.
namespace {

// Makes the folders on the way to `path` that are missing, one by one. False
// when one cannot be made or a part on the way is no folder.
bool makeFoldersOf(const std::string& path) {
  for (std::size_t end = path.find_first_of("/\\"); end != std::string::npos;
       end = path.find_first_of("/\\", end + 1)) {
    const std::string folder = path.substr(0, end);
    // The root, a drive ("C:") or the server part of a network name.
    if (folder.empty() || folder.back() == ':' || folder.find_first_not_of("/\\") == std::string::npos) {
      continue;
    }
    std::wstring wide;
    if (!wideName(folder, wide)) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!isFolder(attributes)) return false;
      continue;
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ReplacementFile> ReplacementFile::create(const std::string& target,
                                                         const InputFile* modeDonor,
                                                         MissingFolders folders) {
  (void)modeDonor;
  if (folders == MissingFolders::Make && !makeFoldersOf(target)) return nullptr;
  std::string finalPath = resolveLinks(target);
  std::wstring wide;
  if (!wideName(finalPath, wide) || namesDevice(finalPath)) return nullptr;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (!replacing && !nameIsMissing(::GetLastError())) return nullptr;
  if (replacing) {
    if (isFolder(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return nullptr;
    }
    // A file this process may not write is not replaced either.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    ::CloseHandle(handle);
  }
  StagedFile staged;
  if (!createStaged(folderOf(finalPath), staged)) return nullptr;
  return std::unique_ptr<ReplacementFile>(
      new ReplacementFile(std::move(staged), std::move(finalPath), replacing));
}

bool ReplacementFile::writeDirect(const uint8_t* data, std::size_t size) {
  if (!writeAll(handleOf(staged_.fd), data, size)) return false;
  written_ += size;
  return true;
}

// Bytes are copied by the caller.
bool ReplacementFile::copyFrom(SourceStream&, uint64_t, uint64_t, uint32_t) { return false; }

// Windows keeps no owner or mode bits that this layer sets: executability
// goes by the name's extension.
void ReplacementFile::applyOwnerAndMode() {}

bool ReplacementFile::finish() {
  if (finished_ || failed_) return false;
  bool ok = flushBuffer();
  ok = ok && ::FlushFileBuffers(handleOf(staged_.fd)) != 0;
  finished_ = true;
  failed_ = !ok;
  return ok;
}

FileStamp ReplacementFile::stamp() const { return stampOf(staged_.fd); }

bool ReplacementFile::finish(int32_t accessTime, int32_t modifyTime) {
  if (finished_ || failed_ || !flushBuffer()) return false;
  const FILETIME access = fileTimeOf(accessTime);
  const FILETIME modify = fileTimeOf(modifyTime);
  ::SetFileTime(handleOf(staged_.fd), nullptr, &access, &modify);
  return finish();
}

}  // namespace zpt::platform
