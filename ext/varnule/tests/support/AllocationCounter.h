// Counts every heap allocation the process makes while armed, so that a test can show that the
// audio path allocates nothing once it runs. The binary that links AllocationCounter.cpp gets its
// own definitions of malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc and
// the global operator new; each counts one call and forwards to the next definition (the C
// library's, or a sanitizer's). See countsMalloc for sanitizer builds.
#pragma once

namespace enginetest {

void armAllocationCounter(bool on);
// Counts only the calling thread's allocations while on (and the counter is not armed for all):
// a test that plays the device's part counts its pulls, not what other threads do meanwhile.
void armAllocationCounterOnThisThread(bool on);
long allocationCount();
void clearAllocationCount();
// False under a sanitizer, whose runtime keeps malloc, calloc, realloc and free to itself: then
// only the aligned entry points and operator new are counted.
bool countsMalloc();

} // namespace enginetest
