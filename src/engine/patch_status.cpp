/*
 * Maps each outcome of a module to a fixed message in a string literal, which the caller must not
 * free.
 */
#include "engine/patch_status.h"

namespace zpt {

const char* statusMessage(PatchStatus status) {
  // Without a default label, a compiler that warns about unhandled enumerators can point out a new
  // status.
  switch (status) {
    case PatchStatus::Ok: return "OK!";
    case PatchStatus::OutOfMemory: return "Out of memory !";
    case PatchStatus::CantOpenArchive: return "Can't open ZPT file !";
    case PatchStatus::InvalidModule: return "Invalid ZPT file !";
    case PatchStatus::VersionMismatch: return "ZPT file version mismatch !";
    case PatchStatus::IncorrectOld: return "Incorrect OLD file !";
    case PatchStatus::CantOpenOld: return "Can't open OLD file !";
    case PatchStatus::CantCreateNew: return "Can't create NEW file !";
    case PatchStatus::NewCorrupted: return "General failure: NEW file corrupted !";
    case PatchStatus::SameFile: return "OLD and NEW can't be the same file !";
    case PatchStatus::AlreadyPatched: return "NEW file was already patched!";
    case PatchStatus::WrongPassword: return "Wrong password!";
    case PatchStatus::HeaderFault: break;
  }
  // Reached by HeaderFault and by a number cast to the type that no enumerator has, such as 5.
  return "";
}

}  // namespace zpt
