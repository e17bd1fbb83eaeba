// The checks that keep an output file from destroying a file it should not.
#pragma once

#include <string>
#include <vector>

#include "platform/output_file.h"

namespace zpt {

// An output is never an input file, never inside an input folder and never
// anything but a regular file; an existing one is replaced only when
// `force` is given, and a link there is replaced itself, never written
// through. Inputs are known by what they lead to when the guard is made,
// so a name swapped for another later does not move them.
class OutputGuard {
 public:
  OutputGuard(const std::vector<std::string>& inputs, bool force);

  // Empty when `output` may be written; else why not. Said before a build
  // that may take long.
  std::string check(const std::string& output) const;
  // Empty when `file`, finished and to be named `output`, may take its
  // name; else why not. The last look, right before it does: at the folder
  // it lands in and at what its name leads to then.
  std::string checkPlacement(const platform::OutputFile& file, const std::string& output) const;
  bool force() const { return force_; }

 private:
  struct Input {
    std::string path;
    platform::Location location;
  };
  // Why `output`, landing in the folders `landing` (its own first), whose
  // name leads to `named`, would harm an input; empty when it would not.
  std::string harm(const std::string& output, const std::vector<platform::FileIdentity>& landing,
                   const platform::Location& named) const;

  std::vector<Input> inputs_;
  bool force_;
};

}  // namespace zpt
