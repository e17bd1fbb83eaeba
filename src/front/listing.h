// The contents listing: one line per module with its names and password mark.
#pragma once

#include <string>

namespace zpt {

class Patcher;

// "#NN-OLD=>NEW " and "*PWD*" for a protected module. The names and mark are
// whatever `patcher` holds: empty for a module that could not be read.
std::string listingLine(unsigned moduleNumber, const Patcher& patcher);

}  // namespace zpt
