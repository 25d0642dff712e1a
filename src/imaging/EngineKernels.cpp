// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineKernels.h"

#include "PixelKernels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kw {

namespace {

// 0: automatic, else 1 + EnginePath.
std::atomic<int> g_forced{0};

EngineKernels KernelsOf(EnginePath path)
{
    if (path == EnginePath::Scalar || !CpuHasAvx2())
        return {};
    return {true, path == EnginePath::Avx512 && CpuHasAvx512() ? Gather::Avx512 : Gather::Avx2};
}

// The best of a few runs of one sampling loop over a rotation of a small picture, in nanoseconds.
long long TimeSampling(const std::vector<const std::uint32_t*>& rows, const std::uint32_t* source, int size,
                       std::vector<std::uint32_t>& out, Gather gather)
{
    using Clock = std::chrono::steady_clock;
    // 30 degrees in 10-bit fixed point; every walk stays inside the size x size source.
    constexpr std::uint32_t kDx = 886, kDy = 512;
    const int length = size / 2;
    const int lines = size * 3 / 4;
    // Asking for lines a few rows ahead, as rotations do.
    const pixels::Lookahead ahead{0, 8 << 10, static_cast<std::size_t>(size) * static_cast<std::size_t>(size) - 1};
    auto start = Clock::now();
    for (int r = 0; r < lines; ++r) {
        const pixels::LineWalk walk{0, static_cast<std::uint32_t>(r) << 10, kDx, kDy};
        pixels::SampleLine<10>(rows.data(), source, size, walk, &ahead,
                               out.data() + static_cast<std::size_t>(r) * length, length, false, gather);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Gathers pay off on some processors and not on others (several AMD generations run them slower
// than plain loads, and sixteen at a time pays off where the processor splits them less), and the
// vendor and model do not tell reliably: time each loop once on a 128 x 128 picture (a fraction of a
// millisecond in all) and keep the fastest. Gathers must win clearly, since the plain loop is the one
// that stays fast under memory pressure.
EngineKernels CalibratedKernels()
{
    constexpr int kSize = 128;
    std::vector<std::uint32_t> source(static_cast<std::size_t>(kSize) * kSize);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint32_t>(i) * 2654435761u; // any pixels do
    std::vector<const std::uint32_t*> rows(kSize);
    for (int y = 0; y < kSize; ++y)
        rows[static_cast<std::size_t>(y)] = source.data() + static_cast<std::size_t>(y) * kSize;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(kSize) * kSize);
    const bool wide = CpuHasAvx512();
    long long plain = -1, eight = -1, sixteen = -1;
    auto best = [](long long& soFar, long long t) { soFar = soFar < 0 ? t : std::min(soFar, t); };
    for (int round = 0; round < 5; ++round) {
        best(plain, TimeSampling(rows, source.data(), kSize, out, Gather::None));
        best(eight, TimeSampling(rows, source.data(), kSize, out, Gather::Avx2));
        if (wide)
            best(sixteen, TimeSampling(rows, source.data(), kSize, out, Gather::Avx512));
    }
    const bool useWide = wide && sixteen < eight;
    if ((useWide ? sixteen : eight) * 10 >= plain * 9)
        return {true, Gather::None};
    return {true, useWide ? Gather::Avx512 : Gather::Avx2};
}

EngineKernels AutomaticKernels()
{
    static const EngineKernels kernels = [] {
        constexpr std::pair<const char*, EnginePath> kNames[] = {
            {"scalar", EnginePath::Scalar}, {"avx2", EnginePath::Avx2}, {"avx512", EnginePath::Avx512}};
        if (const char* env = std::getenv("KW_ENGINE"))
            for (const auto& [name, path] : kNames)
                if (std::strcmp(env, name) == 0)
                    return KernelsOf(path);
        if (!CpuHasAvx2())
            return EngineKernels{};
        return CalibratedKernels();
    }();
    return kernels;
}

} // namespace

bool CpuHasAvx2()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool CpuHasAvx512()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
#else
    return false;
#endif
}

EngineKernels ActiveEngineKernels()
{
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced != 0)
        return KernelsOf(static_cast<EnginePath>(forced - 1));
    return AutomaticKernels();
}

std::optional<EnginePath> ForceEnginePath(std::optional<EnginePath> path)
{
    const int previous = g_forced.exchange(path ? 1 + static_cast<int>(*path) : 0, std::memory_order_relaxed);
    return previous == 0 ? std::nullopt : std::optional(static_cast<EnginePath>(previous - 1));
}

} // namespace kw
