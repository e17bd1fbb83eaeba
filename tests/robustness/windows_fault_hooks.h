// Fault hooks for a test build of the Windows installer: included ahead of
// the Windows platform layer (windows_fault_platform.cpp), they route its
// Win32 calls that change the disk through windows_fault_hooks.cpp, which
// makes them fail, or ends the process, the way a full disk, a failing
// device, a read-only volume, an unreadable file or a kill at a chosen
// moment would. The settings are those of the Linux fault shim
// (fault_shim.cpp), read from the environment:
//   ZPT_FAULT_KILL_AT_STEP=k    the process ends with status 137, as a
//                               killed one, just before the k-th step that
//                               changes the disk (a file opened for writing
//                               or made, a write to a file, a flush, a
//                               rename, a removal, times set); from 1
//   ZPT_FAULT_NEW_FULL_AFTER=n  a new file takes n bytes, then writes fail
//                               (ERROR_DISK_FULL)
//   ZPT_FAULT_NEW_FSYNC=1       flushing a new file fails
//   ZPT_FAULT_TEMPORARY=1       no new file can be made
//   ZPT_FAULT_IN_NEW_FILE=k     the three faults above hit only the k-th new
//                               file made; without it, every one
//   ZPT_FAULT_RENAME=1          renames fail
//   ZPT_FAULT_UNREADABLE=name   opening a file of that name (last path part)
//                               is refused
//   ZPT_FAULT_READ_ONLY=1       nothing can be made, written, renamed or
//                               removed (ERROR_WRITE_PROTECT)
#pragma once

#include <windows.h>

extern "C" {
HANDLE WINAPI faultCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model);
BOOL WINAPI faultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped);
BOOL WINAPI faultFlushFileBuffers(HANDLE file);
BOOL WINAPI faultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI faultDeleteFileW(LPCWSTR name);
BOOL WINAPI faultSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                             const FILETIME* modify);
BOOL WINAPI faultSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            LPVOID information, DWORD size);
}

#define CreateFileW faultCreateFileW
#define WriteFile faultWriteFile
#define FlushFileBuffers faultFlushFileBuffers
#define MoveFileExW faultMoveFileExW
#define DeleteFileW faultDeleteFileW
#define SetFileTime faultSetFileTime
#define SetFileInformationByHandle faultSetFileInformationByHandle
