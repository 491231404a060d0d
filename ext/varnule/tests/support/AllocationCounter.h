// Counts every heap allocation the process makes while armed, so that a test can show that the
// audio path allocates nothing once it runs. The binary that links AllocationCounter.cpp gets its
// own definitions of malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc and
// the global operator new; each counts one call and forwards to the next definition (the C
// library's, or a sanitizer's).
#pragma once

namespace enginetest {

void armAllocationCounter(bool on);
long allocationCount();
void clearAllocationCount();

} // namespace enginetest
