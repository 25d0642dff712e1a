// SPDX-License-Identifier: GPL-3.0-or-later
// Engine kernels on a 6000 x 4000 32-bit picture, each against memcpy of the same number of bytes.
// Targets are allocated and touched once before timing, as the window reuses its images.
#include "imaging/EngineKernels.h"
#include "imaging/Symmetry.h"
#include "util/LargeMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Times several ways of filling a 32-bit picture from one shared random source, with a plain
// memory copy as the yardstick. Each benchmark creates its target before its loop and reuses it in
// every iteration, then reports the target's bytes through SetBytes, so the rates compare directly
// even where target sizes differ slightly. Source hands the same picture to them all, and main
// records which engine loops are active before the registered benchmarks run.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The picture is built on the first call and kept until the program ends, so later calls cost a
// reference and plans may go on pointing at it. The fixed seed makes mt19937 give the same pixels
// in every run, which keeps results comparable.
const kw::TABitmap& Source()
{
    static const kw::TABitmap source = [] {
        kw::TABitmap image(kWidth, kHeight);
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
            image.Bits()[i] = static_cast<std::uint32_t>(rng());
        return image;
    }();
    return source;
}

// Counts four bytes per target pixel, times the iterations. A 6000 x 4000 target is 96,000,000
// bytes per iteration, and the mirrored 5998 x 4000 one is 95,968,000. Call it after the loop,
// when the iteration count is final.
void SetBytes(benchmark::State& state, const kw::TABitmap& target)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(target.PixelCount() * 4));
}

void Memcpy(benchmark::State& state)
{
    kw::TABitmap target(kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(target.Bits(), Source().Bits(), target.PixelCount() * 4);
        // Makes the compiler treat the written pixels as observed, so it can't drop or postpone
        // the copy between iterations.
        benchmark::ClobberMemory();
    }
    SetBytes(state, target);
}

void Rotate(benchmark::State& state)
{
    kw::TABitmap target(kWidth, kHeight);
    for (auto _ : state) {
        kw::BuildRotatedSource(Source(), static_cast<std::int32_t>(state.range(0)), kw::clLime, target);
        benchmark::ClobberMemory();
    }
    SetBytes(state, target);
}

void Mirror(benchmark::State& state)
{
    // The target is twice the axis position wide: (6000 - 1) / 2 = 2999 gives 5998 columns. The
    // axis passed to ComposeResult below has to stay the same expression.
    kw::TABitmap target(2 * ((kWidth - 1) / 2), kHeight);
    for (auto _ : state) {
        kw::ComposeResult(Source(), kw::SymDir::FromLeft, (kWidth - 1) / 2, kw::ResultTurn::None, target);
        benchmark::ClobberMemory();
    }
    SetBytes(state, target);
}

void Turn(benchmark::State& state)
{
    const auto turn = static_cast<kw::ResultTurn>(state.range(0));
    const kw::AxisMaps maps = kw::TurnMaps(kWidth, kHeight, turn);
    // Maps and plan are made once outside the loop, so the rate covers Render alone. The two
    // mirror benchmarks differ here, as they time the whole ComposeResult call.
    const kw::SamplePlan plan(Source(), kw::SourceMapping{}, maps);
    // The size comes from the plan, so one body serves the half turn and the quarter turns,
    // whatever shape each gives.
    kw::TABitmap target(plan.Width(), plan.Height());
    for (auto _ : state) {
        plan.Render(target);
        benchmark::ClobberMemory();
    }
    SetBytes(state, target);
}

void MirrorAndQuarterTurn(benchmark::State& state)
{
    // Width and height change places for the quarter turn: 4000 wide and 5998 high.
    kw::TABitmap target(kHeight, 2 * ((kWidth - 1) / 2));
    for (auto _ : state) {
        kw::ComposeResult(Source(), kw::SymDir::FromLeft, (kWidth - 1) / 2, kw::ResultTurn::Right90, target);
        benchmark::ClobberMemory();
    }
    SetBytes(state, target);
}

} // namespace

// Wall-clock time is used here and below, because CPU time of the calling thread would miss work
// done on other threads.
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Rotate)->Arg(30)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Turn)
    ->Arg(static_cast<int>(kw::ResultTurn::Right90))
    ->Arg(static_cast<int>(kw::ResultTurn::Left90))
    ->Arg(static_cast<int>(kw::ResultTurn::Half))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(MirrorAndQuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    kw::KeepFreedHeapForReuse();
    // Which loops ran: KW_ENGINE=scalar, avx2 or avx512 forces them, otherwise the engine's own choice.
    const kw::EngineKernels kernels = kw::ActiveEngineKernels();
    // Block loops and sampling are two separate fields, so the label joins one word for each, for
    // example "avx2 blocks, gathers".
    const char* sampling = kernels.gather == kw::Gather::Avx512 ? ", avx-512 gathers"
                           : kernels.gather == kw::Gather::Avx2 ? ", gathers"
                                                                : ", scalar sampling";
    benchmark::AddCustomContext("engine", std::string(kernels.simd ? "avx2 blocks" : "portable blocks") + sampling);
    // Takes the library's own flags out of argv; whatever is left over is reported as unknown and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
