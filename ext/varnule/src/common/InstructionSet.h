// The one choice of instruction set for every vector kernel of the engine and its transforms.
//
// The processor's features are read once, by a static initialiser of this library, while the
// program loads: no kernel asks the processor at its first call, so an audio thread never meets a
// first-use guard, and there are no ifunc resolvers (which the ThreadSanitizer build cannot run).
// Each kernel family then reads instructionSet() per call (one relaxed atomic load) and runs the
// widest form it has at or below it.
//
// Thread safety: every function may be called from any thread. limitInstructionSet is for tests
// and benchmarks that compare the forms; it takes effect at the next kernel call.
#pragma once

namespace Varnule {

// Ordered: each level has everything the ones below it have.
enum class InstructionSet {
    Portable = 0, // plain C++ loops, on every processor
    Sse2,         // 128-bit vectors (every x86-64 processor)
    Avx,          // 256-bit floating-point vectors
    Avx2,         // 256-bit integer vectors as well
    Avx2Fma,      // and fused multiply-add
    Avx512        // 512-bit vectors (AVX-512F)
};

// What this processor has.
InstructionSet detectedInstructionSet();

// What the kernels use: the detected set, or less after limitInstructionSet.
InstructionSet instructionSet();

// Caps instructionSet() at `ceiling` (never above the detected set); InstructionSet::Avx512 puts
// it back to the detected set.
void limitInstructionSet(InstructionSet ceiling);

inline bool instructionSetAtLeast(InstructionSet set)
{
    return int(instructionSet()) >= int(set);
}

// A short lowercase name ("portable", "sse2", "avx", "avx2", "avx2+fma", "avx512").
const char *instructionSetName(InstructionSet set);

} // namespace Varnule
