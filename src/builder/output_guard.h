// The checks that keep an output file from destroying a file it should not.
#pragma once

#include <string>
#include <vector>

namespace zpt {

// Empty when `output` may be written; else why not. An output is never an
// input file, never inside an input folder and never anything but a
// regular file; an existing one is replaced only when `force` is given.
std::string checkOutputPath(const std::string& output, const std::vector<std::string>& inputs,
                            bool force);

}  // namespace zpt
