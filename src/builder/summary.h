// The summary after a build: one line per module with its sizes, block size,
// blocks per mode and its size as a share of NEW, and a note wherever the
// SeekOld reach forced bytes into literals.
#pragma once

#include <string>
#include <vector>

#include "builder/module_builder.h"

namespace zpt {

std::string summaryTable(const std::vector<ModuleReport>& modules);

// "12.34%", or "-" for an empty NEW.
std::string shareOfNew(uint64_t moduleSize, uint64_t newSize);

}  // namespace zpt
