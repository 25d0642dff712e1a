// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// How many processor cores this process may keep busy, counted once per run. The machine's count
// (std::thread::hardware_concurrency) is not it: under an affinity mask (taskset, a batch system) or
// in a control group with a processor quota (a container limited to two CPUs) the process gets fewer,
// and threads beyond those only wait for each other and hold memory.

namespace kw {

// The usable cores: the processors of the process's affinity mask (sched_getaffinity), no more than
// the processor quota of its control group and of every group above it allows (v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us), rounded down, at least 1. Read at the first call, from the
// system or from the folder that KW_MEMORY_INFO_ROOT names (see MemoryBudget.h), and kept for the run.
int UsableCores();

// The same count from `affinityCores` and the quota read under `root` ("" or "/" for the real
// system), read now (tests).
int UsableCoresUnder(const std::string& root, int affinityCores);

// The processors of the calling thread's affinity mask, read now; the machine's count when the mask
// cannot be read.
int AffinityCores();

// What each of `picturesAtOnce` pictures worked on at once may use: the usable cores shared out
// among them, rounded down, at least 1. A library that takes a thread count gets this, so that a
// batch never runs pictures x cores threads.
int CoresPerPicture(int picturesAtOnce);

} // namespace kw
