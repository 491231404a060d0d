// Whether this build of the program keeps real time. Under the sanitizers the engine runs several
// times slower than in the optimised build and barely keeps (ThreadSanitizer: does not keep) real
// time, so the device underruns: sound tests still run their scenarios there, which is what the
// sanitizers need, but measure what reaches the sink only in the optimised build.
#pragma once

namespace vnatest {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kRealTimeBuild = false;
#else
constexpr bool kRealTimeBuild = true;
#endif

} // namespace vnatest
