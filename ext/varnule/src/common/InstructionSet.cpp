#include "common/InstructionSet.h"

#include <algorithm>
#include <atomic>

namespace Varnule {

namespace {

InstructionSet detect()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse2")) {
        return InstructionSet::Portable;
    }
    if (!__builtin_cpu_supports("avx")) {
        return InstructionSet::Sse2;
    }
    if (!__builtin_cpu_supports("avx2")) {
        return InstructionSet::Avx;
    }
    if (!__builtin_cpu_supports("fma")) {
        return InstructionSet::Avx2;
    }
    if (!__builtin_cpu_supports("avx512f")) {
        return InstructionSet::Avx2Fma;
    }
    return InstructionSet::Avx512;
#else
    return InstructionSet::Portable;
#endif
}

// Both are set while the program loads. A kernel run by another library's static initialiser
// before these (never the case today) would see Portable: slower, never wrong.
const InstructionSet g_detected = detect();
std::atomic<int> g_active{int(g_detected)};

} // namespace

InstructionSet detectedInstructionSet()
{
    return g_detected;
}

InstructionSet instructionSet()
{
    // Relaxed: the value chooses among forms that all give valid results; nothing else is
    // published with it.
    return InstructionSet(g_active.load(std::memory_order_relaxed));
}

void limitInstructionSet(InstructionSet ceiling)
{
    g_active.store(std::min(int(ceiling), int(g_detected)), std::memory_order_relaxed);
}

const char *instructionSetName(InstructionSet set)
{
    switch (set) {
    case InstructionSet::Portable:
        return "portable";
    case InstructionSet::Sse2:
        return "sse2";
    case InstructionSet::Avx:
        return "avx";
    case InstructionSet::Avx2:
        return "avx2";
    case InstructionSet::Avx2Fma:
        return "avx2+fma";
    case InstructionSet::Avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace Varnule
