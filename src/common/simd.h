// The one switch for the processor features the kernels use.
//
// DOZ_SSE2 is defined where the compiler targets SSE2 (every x86-64
// processor), unless DOZ_PORTABLE is defined: then every kernel takes its
// portable code, which gives the same bits. The CMake option
// DOZ_PORTABLE_SIMD defines DOZ_PORTABLE for the kernel library and whatever
// links it, so that the portable code is built and its tests run
// (scripts/build.sh portable).
#pragma once

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(DOZ_PORTABLE)
#include <emmintrin.h>
#define DOZ_SSE2 1
#endif
