// A folder change with more modules than one patch holds is split into
// several patches, run one after the other, each complete in itself.
#pragma once

#include <cstddef>
#include <string>

namespace zpt {

// The name of part `index` (from 0) of `count`: the output's name with
// "-2-of-3" before its extension ("up.run" -> "up-2-of-3.run"), or
// `output` itself when there is one part.
std::string partPath(const std::string& output, std::size_t index, std::size_t count);

}  // namespace zpt
