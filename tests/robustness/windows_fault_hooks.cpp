// The fault hooks of the Windows test image; windows_fault_hooks.h lists
// the settings. These definitions call the real Win32 functions.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The status of a process ended by the hooks, as a shell reports a kill.
constexpr UINT kKilledStatus = 137;
constexpr wchar_t kNewFilePrefix[] = L".zpt-new-";

// Gives -1 when the setting is unset or empty, which callers take as "no such fault"; text that
// doesn't start with a number gives 0, which counts as set.
long number(const char* name) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : -1;
}

bool flag(const char* name) { return number(name) == 1; }

// Plain counters without locking: the numbering of steps and new files holds only while the hooks
// are called from one thread at a time.
long stepCount = 0;
long newFileCount = 0;
// Only the latest new file is tracked; making another replaces the handle and restarts the byte
// count.
HANDLE newFile = INVALID_HANDLE_VALUE;
long long newFileBytes = 0;

// One step that changes the disk; the chosen one is never taken.
void step() {
  // Counted before the comparison, so the first step is number 1; an unset setting (-1) never
  // matches.
  ++stepCount;
  if (stepCount == number("ZPT_FAULT_KILL_AT_STEP")) {
    ::TerminateProcess(::GetCurrentProcess(), kKilledStatus);
  }
}

BOOL failWith(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

bool readOnly() { return flag("ZPT_FAULT_READ_ONLY"); }

// Whether the faults of new files hit the one being made or written now.
bool faultyNewFile() {
  // Relies on newFileCount having been raised for the file at hand, so the first new file is
  // number 1.
  const long chosen = number("ZPT_FAULT_IN_NEW_FILE");
  return chosen < 0 || chosen == newFileCount;
}

const wchar_t* lastPart(const wchar_t* name) {
  const wchar_t* part = name;
  for (const wchar_t* at = name; *at; ++at) {
    // A name without a separator is returned whole; one ending in a separator gives an empty part.
    if (*at == L'\\' || *at == L'/') part = at + 1;
  }
  return part;
}

// True when the last part of `name` is the value of the setting `setting`.
bool named(const wchar_t* name, const char* setting) {
  const char* value = std::getenv(setting);
  if (!value || !*value) return false;
  const wchar_t* part = lastPart(name);
  // Length -1 makes the count include the terminating null, so the match below must stop at it, as
  // strcmp does. The match is case-sensitive.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, part, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, part, -1, utf8.data(), length, nullptr, nullptr);
  return std::strcmp(utf8.c_str(), value) == 0;
}

// newFile starts out invalid, so without the first test an invalid handle would pass as a new
// file.
bool isNewFile(HANDLE file) { return file != INVALID_HANDLE_VALUE && file == newFile; }

// Keeps writes to a console or pipe from being failed or counted as steps.
bool onDisk(HANDLE file) { return ::GetFileType(file) == FILE_TYPE_DISK; }

}  // namespace

extern "C" {

HANDLE WINAPI faultCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
  // Comes before the check for changes, so opening for reading is refused too.
  if (named(name, "ZPT_FAULT_UNREADABLE")) {
    failWith(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool changes = (access & (GENERIC_WRITE | DELETE)) != 0 || disposition != OPEN_EXISTING;
  const bool makesNewFile =
      disposition == CREATE_NEW &&
      std::wcsncmp(lastPart(name), kNewFilePrefix, std::wcslen(kNewFilePrefix)) == 0;
  if (changes) {
    if (readOnly()) {
      failWith(ERROR_WRITE_PROTECT);
      return INVALID_HANDLE_VALUE;
    }
    if (makesNewFile) {
      // Raised before the fault check and the open, so a file that can't be made still uses up its
      // number.
      ++newFileCount;
      if (flag("ZPT_FAULT_TEMPORARY") && faultyNewFile()) {
        failWith(ERROR_DISK_FULL);
        return INVALID_HANDLE_VALUE;
      }
    }
    // Follows the refusals: a call refused by a hook takes no step number.
    step();
  }
  // The real function, since the header that redefines this name isn't included here; including it
  // would make the hook call itself.
  const HANDLE file = ::CreateFileW(name, access, share, security, disposition, flags, model);
  if (makesNewFile && file != INVALID_HANDLE_VALUE) {
    newFile = file;
    newFileBytes = 0;
  }
  return file;
}

BOOL WINAPI faultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  if (!onDisk(file)) return ::WriteFile(file, data, size, written, overlapped);
  if (readOnly()) return failWith(ERROR_WRITE_PROTECT);
  const long limit = number("ZPT_FAULT_NEW_FULL_AFTER");
  if (isNewFile(file) && limit >= 0 && faultyNewFile()) {
    // With a limit of 10 and two writes of 6 bytes, the first passes whole, the second is cut to 4
    // and still succeeds, and a third fails. The caller sees the cut only in `written`.
    if (newFileBytes >= limit) return failWith(ERROR_DISK_FULL);
    size = static_cast<DWORD>(std::min<long long>(size, limit - newFileBytes));
  }
  step();
  const BOOL ok = ::WriteFile(file, data, size, written, overlapped);
  // Adds what was really written, so `written` must not be null for a new file.
  if (ok && isNewFile(file)) newFileBytes += *written;
  return ok;
}

BOOL WINAPI faultFlushFileBuffers(HANDLE file) {
  if (!onDisk(file)) return ::FlushFileBuffers(file);
  if (isNewFile(file) && flag("ZPT_FAULT_NEW_FSYNC") && faultyNewFile()) {
    return failWith(ERROR_IO_DEVICE);
  }
  step();
  return ::FlushFileBuffers(file);
}

BOOL WINAPI faultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  // Tested first, so with both settings on the error is ERROR_WRITE_PROTECT.
  if (readOnly()) return failWith(ERROR_WRITE_PROTECT);
  if (flag("ZPT_FAULT_RENAME")) return failWith(ERROR_IO_DEVICE);
  step();
  return ::MoveFileExW(from, to, flags);
}

BOOL WINAPI faultDeleteFileW(LPCWSTR name) {
  if (readOnly()) return failWith(ERROR_WRITE_PROTECT);
  step();
  return ::DeleteFileW(name);
}

BOOL WINAPI faultSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                             const FILETIME* modify) {
  if (readOnly()) return failWith(ERROR_WRITE_PROTECT);
  step();
  return ::SetFileTime(file, creation, access, modify);
}

BOOL WINAPI faultSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            LPVOID information, DWORD size) {
  // Each call is one step, whatever `kind` is.
  if (readOnly()) return failWith(ERROR_WRITE_PROTECT);
  step();
  return ::SetFileInformationByHandle(file, kind, information, size);
}

}  // extern "C"
