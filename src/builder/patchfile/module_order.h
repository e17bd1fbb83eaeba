// What is clearly wrong in the order of a patch's modules, judged from their
// headers alone: the installer runs them in turn, and a module sees the
// files the modules before it made.
#pragma once

#include <string>
#include <vector>

#include "builder/patchfile/patch_reader.h"

namespace zpt {

// One text per pair of modules that the installer, in this order, would
// get wrong; modules are numbered from 1. Names are compared as written,
// with "." and ".." parts resolved ("./app" is "app"). Three cases:
// - the same module twice (NEW name and both CRC-32s): the second would
//   find NEW already in place;
// - a module reads as OLD a name that an earlier module rewrites into other
//   contents than it expects (and other than its own NEW);
// - a module reads as OLD the very contents that a later module makes of
//   that name: it comes too early.
std::vector<std::string> moduleOrderWarnings(const std::vector<ModuleInfo>& modules);

}  // namespace zpt
