// The Windows platform layer with its disk-changing calls routed through
// the fault hooks; built only into the test image zpt-spu-faults.
#include "robustness/windows_fault_hooks.h"

#include "platform/windows.cpp"
