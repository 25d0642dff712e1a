// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Guards for the core's seams (see ScopedSeam.h).

#include "files/AtomicFile.h"
#include "imaging/EngineKernels.h"
#include "support/ScopedSeam.h"
#include "util/MemoryBudget.h"
#include "util/Parallel.h"

#include <optional>
#include <ostream>
#include <string>

namespace kw::test {

// The system calls the atomic writer makes (nullptr: the real ones).
using ScopedFileWriteOps = ScopedSeam<const FileWriteOps*, &SetFileWriteOpsForTesting>;
// Whether the thread helpers may start threads.
using ScopedThreadsCanStart = ScopedSeam<bool, &SetThreadsCanStartForTesting>;
// The engine's kernels (nullopt: the automatic choice).
using ScopedEnginePath = ScopedSeam<std::optional<EnginePath>, &ForceEnginePath>;
// The folder that stands for "/" to the memory checks ("": the environment's or the real one).
using ScopedMemoryInfoRoot = ScopedSeam<std::string, &SetMemoryInfoRoot>;

} // namespace kw::test

namespace kw {

// An engine path in words, for the names and failure messages of tests over the paths.
inline void PrintTo(EnginePath path, std::ostream* out)
{
    switch (path) {
    case EnginePath::Scalar:
        *out << "Scalar";
        return;
    case EnginePath::Avx2:
        *out << "Avx2";
        return;
    case EnginePath::Avx512:
        *out << "Avx512";
        return;
    }
    *out << "EnginePath" << static_cast<int>(path);
}

} // namespace kw
