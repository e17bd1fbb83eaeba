// Outcome of installing one module. The numbers double as the installer's
// exit status for a failed last module, so they never change.
#pragma once

#include <cstdint>

namespace zpt {

enum class PatchStatus : int16_t {
  // The header's check words do not match: "Fault!" was shown and the run
  // ends at once with exit status 0. Never shown through statusMessage().
  HeaderFault = -1,
  Ok = 0,
  OutOfMemory = 1,
  CantOpenArchive = 2,
  InvalidModule = 3,
  VersionMismatch = 4,
  IncorrectOld = 6,
  CantOpenOld = 7,
  CantCreateNew = 8,
  NewCorrupted = 9,
  SameFile = 10,
  AlreadyPatched = 11,
  WrongPassword = 12,
};

// The message shown for `status`; "" for codes without one.
const char* statusMessage(PatchStatus status);

}  // namespace zpt
