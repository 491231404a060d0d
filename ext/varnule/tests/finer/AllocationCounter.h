// Counts calls of the global operator new while armed, so that a test can show that the audio
// path allocates nothing once it runs. Replaces the global operator new and delete of the binary.
#pragma once

namespace finertest {

void armAllocationCounter(bool on);
long allocationCount();
void clearAllocationCount();

} // namespace finertest
