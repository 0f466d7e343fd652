// The bounds of a region of source compiled for AVX2 (without FMA: the build's
// -ffp-contract=off would not let it fuse anyway) inside a file built for the baseline
// instruction set; its functions are called only where the processor reports AVX2.
//
//   MESHTRACE_AVX2_REGION_BEGIN
//   namespace wide { ... }
//   MESHTRACE_AVX2_REGION_END
#pragma once

#if defined(__clang__)
#define MESHTRACE_AVX2_REGION_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define MESHTRACE_AVX2_REGION_END _Pragma("clang attribute pop")
#else
#define MESHTRACE_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define MESHTRACE_AVX2_REGION_END _Pragma("GCC pop_options")
#endif
