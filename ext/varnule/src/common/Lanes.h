// Two, four or eight doubles at a time, through the compiler's vector extensions, for per-bin
// loops that must give the same results on every processor. The four-lane forms run in functions
// compiled for AVX2, the eight-lane ones in functions compiled for AVX-512, each chosen by the
// kernels' one instruction-set choice (InstructionSet.h); every form does the same arithmetic in
// the same order, so results never depend on the CPU. AVX-512 brings fused multiply-adds with
// it: a source with eight-lane forms that multiply and add is built with contraction off. Helpers
// take and give vectors by reference only: a 32-byte vector passed by value has a different calling
// convention with and without AVX.
#pragma once

#include "common/InstructionSet.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VNA_TARGET_AVX2 __attribute__((target("avx2")))
#define VNA_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define VNA_TARGET_AVX2
#define VNA_TARGET_AVX512
#endif

namespace Varnule {
namespace lanes {

typedef double D2 __attribute__((vector_size(16)));
typedef uint64_t U2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef uint64_t U4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef uint64_t U8 __attribute__((vector_size(64)));

template<typename D>
struct BitsOf;
template<>
struct BitsOf<D2>
{
    typedef U2 type;
};
template<>
struct BitsOf<D4>
{
    typedef U4 type;
};
template<>
struct BitsOf<D8>
{
    typedef U8 type;
};

template<typename D>
constexpr int count()
{
    return int(sizeof(D) / sizeof(double));
}

template<typename D>
inline __attribute__((always_inline)) void load(D &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}

template<typename D>
inline __attribute__((always_inline)) void store(double *p, const D &v)
{
    std::memcpy(p, &v, sizeof v);
}

// Whether the four-lane forms run: on CPUs with AVX2, unless limitInstructionSet lowered the
// choice below it.
inline bool useAvx2()
{
    return instructionSetAtLeast(InstructionSet::Avx2);
}

// Whether the eight-lane forms run: on CPUs with AVX-512F, unless limitInstructionSet lowered the
// choice below it.
inline bool useAvx512()
{
    return instructionSetAtLeast(InstructionSet::Avx512);
}

// dst[i] += a[i] * b[i] for 0 <= i < n; dst overlaps neither a nor b.
void addProducts(double *dst, const double *a, const double *b, int n);

} // namespace lanes
} // namespace Varnule
