// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// Which pixel loops the engine runs on this machine.

namespace kw {

enum class EnginePath
{
    Scalar, // portable loops only: one load per sampled pixel
    Avx2,   // AVX2 block transposes, reversed and streamed copies, and gathers for rotations
    Avx512, // as Avx2, with sixteen-pixel AVX-512 gathers for rotations
};

// How sampled (rotated) pixels are loaded: one load per pixel through the row table, or gathers of
// eight (AVX2) or sixteen (AVX-512) pixels, for which the source's pixel indices must fit 31 bits.
enum class Gather
{
    None,
    Avx2,
    Avx512,
};

struct EngineKernels
{
    bool simd = false; // AVX2 transposes and copies
    Gather gather = Gather::None;
};

// Whether this processor runs AVX2 instructions, and AVX-512 (foundation) ones.
bool CpuHasAvx2();
bool CpuHasAvx512();

// The kernels for this process. KW_ENGINE=scalar forces the portable loops, KW_ENGINE=avx2 the AVX2
// ones with gathers, KW_ENGINE=avx512 those with AVX-512 gathers (each where the processor has
// them). Otherwise: the AVX2 block kernels where the processor has them, and for rotations plain
// loads, AVX2 gathers or AVX-512 gathers, whichever a short calibration at first use found fastest.
EngineKernels ActiveEngineKernels();

// For tests: the kernels of `path` for this process (only those the processor has); nullopt returns
// to the choice above. Returns the path forced before, for a test to put back.
std::optional<EnginePath> ForceEnginePath(std::optional<EnginePath> path);

} // namespace kw
