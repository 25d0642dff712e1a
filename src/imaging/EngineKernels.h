// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// Which pixel loops the engine runs on this machine.

namespace kw {

enum class EnginePath
{
    Scalar, // portable loops only: one load per sampled pixel
    Avx2,   // AVX2 block transposes, reversed and streamed copies, and gathers for rotations
};

struct EngineKernels
{
    bool simd = false;    // AVX2 transposes and copies
    bool gathers = false; // AVX2 gathers for sampled (rotated) pixels
};

// Whether this processor runs AVX2 instructions.
bool CpuHasAvx2();

// The kernels for this process. KW_ENGINE=scalar forces the portable loops, KW_ENGINE=avx2 the AVX2
// ones with gathers (where the processor has AVX2). Otherwise: the AVX2 block kernels where the
// processor has them, and gathers only where a short calibration at first use found them faster.
EngineKernels ActiveEngineKernels();

// For tests: the kernels of `path` for this process (AVX2 ones only where the processor has them);
// nullopt returns to the choice above.
void ForceEnginePath(std::optional<EnginePath> path);

} // namespace kw
