// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"

#include "codecs/ColourManagement.h"
#include "files/PictureFiles.h"
#include "platform/Streams.h"
#include "util/Cores.h"
#include "util/FileBytes.h"
#include "util/LargeMemory.h"
#include "util/MemoryBudget.h"
#include "util/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

struct Job
{
    std::string input;
    std::string output;
    const OutputFormat* format;
    std::string problem;    // set when the job cannot run at all
    bool duplicate = false; // the same input into the same output as an earlier job: no failure
    // INPUT "-": standard input's bytes, read before the run, and the kind that reads those that are
    // no JPEG file.
    TMemoryStream* inputBytes = nullptr;
    const TGraphicClass* bytesKind = nullptr;
    int outputDescriptor = -1; // OUTPUT "-": standard output
};

// The input and the output as messages name them.
std::string InputName(const Job& job)
{
    return job.inputBytes ? "standard input" : job.input;
}

std::string OutputName(const Job& job)
{
    return job.outputDescriptor >= 0 ? "standard output" : job.output;
}

std::mutex g_printMutex;

// What a picture's writing holds besides its source: the strips of result rows, two of 64 rows of
// the widest result.
constexpr std::uint64_t kStripBytes = std::uint64_t{64} << 20;

// Holds a job's share of the memory gate while it runs.
class GatePass
{
public:
    GatePass(MemoryGate& gate, std::uint64_t bytes)
        : m_gate(gate)
        , m_bytes(bytes)
    {
        m_gate.Acquire(m_bytes);
    }
    ~GatePass() { m_gate.Release(m_bytes); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

private:
    MemoryGate& m_gate;
    std::uint64_t m_bytes;
};

// Messages go to standard error while it takes them: once a write fails (its reader has gone, its
// disk is full) the rest are dropped, and the pictures are still done. Called with g_printMutex held.
bool g_messagesStopped = false;

void Say(const std::string& text)
{
    if (!g_messagesStopped && std::fwrite(text.data(), 1, text.size(), stderr) != text.size())
        g_messagesStopped = true;
}

void PrintLine(const std::string& line)
{
    std::lock_guard lock(g_printMutex);
    Say("kaleidoweaver-cli: " + line + "\n");
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The input's file name without its last extension ("a.b.jpg" -> "a.b").
std::string StemOf(const std::string& path)
{
    const std::string name = NameOf(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Writes the composed picture in the job's format, in the source's colours with its profile. A picture
// that has more than one core to itself produces its rows on a second thread while the encoder works.
bool Write(const Job& job, const SamplePlan& plan, int quality, bool ownsMachine, std::string* error)
{
    auto producer = [&plan](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        plan.RenderRows(y0, y1, rows, stride);
    };
    EncodeOptions options;
    options.quality = quality;
    options.produceAhead = ownsMachine;
    options.profile = plan.Profile();
    if (job.outputDescriptor >= 0)
        return WritePictureStream(job.outputDescriptor, *job.format, plan.Width(), plan.Height(), producer, options,
                                  error);
    return SavePictureFile(job.output, *job.format, plan.Width(), plan.Height(), producer, options, error);
}

// How one picture went: an empty problem on success, else the message; `unread` when the input could
// not be read by a reader that the plug-ins may still stand in for (any but the JPEG decoder);
// `damaged` when it was written from an input whose data is corrupt or ends early.
struct Outcome
{
    std::string problem;
    bool unread = false;
    bool damaged = false;
};

// The warning for an input that was read damaged: its result is written all the same.
std::string DamagedWarning(const std::string& input)
{
    return input + ": warning: the file is damaged (its data is corrupt or ends early); the result shows what could "
                   "be read";
}

// The choices of the run for a picture of `width` x `height`: the axis resolved along its direction.
CompositionSettings SettingsFor(const CliOptions& options, int width, int height)
{
    CompositionSettings settings = options.settings;
    settings.axis = options.axis.Resolve(IsHorizontal(settings.dir) ? width : height);
    return settings;
}

// A result that the output format cannot hold, told from the input's header before anything is
// decoded (a small file may declare a picture that takes minutes and gigabytes to decode): the
// refusal's message, or empty when the header tells nothing against it.
std::string RefusalFromHeader(const Job& job, const CliOptions& options)
{
    const std::optional<HeaderSize> source =
        job.inputBytes ? PictureHeaderSize(job.inputBytes->Memory(), static_cast<std::size_t>(job.inputBytes->Size()))
                       : PictureHeaderSize(job.input);
    if (!source)
        return {};
    const ComposedSize result =
        ComposedSizeOf(source->width, source->height, SettingsFor(options, source->width, source->height));
    if (result.width <= 0 || result.height <= 0 || job.format->limits.Holds(result.width, result.height))
        return {};
    return OutputName(job) + ": cannot write: the result of " + InputName(job) + " would be " +
           std::to_string(result.width) + " x " + std::to_string(result.height) + " pixels, too large for a " +
           std::string(job.format->name) + " file";
}

// Reads, composes and writes one picture.
Outcome RunJob(const Job& job, const CliOptions& options, bool ownsMachine)
{
    if (!job.problem.empty())
        return {job.problem};
    if (std::string refusal = RefusalFromHeader(job, options); !refusal.empty())
        return {std::move(refusal)};
    TABitmap source;
    std::string error;
    bool damaged = false;
    if (job.inputBytes) {
        if (!LoadPictureBytes(*job.inputBytes, job.bytesKind, source, &error, &damaged))
            return {InputName(job) + ": cannot read: " + error,
                    !StartsAsJpeg(job.inputBytes->Memory(), static_cast<std::size_t>(job.inputBytes->Size()))};
    } else {
        LoadReport report;
        if (!LoadPictureFile(job.input, source, report))
            return {job.input + ": cannot read: " + report.failure.text, !IsJpegExtension(ExtensionOf(job.input))};
        damaged = report.damaged;
    }
    if (source.Empty())
        return {InputName(job) + ": cannot read: the picture has no pixels"};
    // --profile srgb: the source is converted, so that the composition, the background colour among it,
    // is the plain one of an sRGB picture.
    if (options.profile == ProfileChoice::Srgb)
        ConvertToSrgb(source);

    CompositionSettings settings = SettingsFor(options, source.Width(), source.Height());
    // The background colour is chosen in sRGB: in a picture of other colours it is that colour in them.
    // Only a rotation uncovers any.
    if (settings.angle != 0)
        settings.background = ColourInProfile(settings.background, source.Profile());
    const int size = IsHorizontal(settings.dir) ? source.Width() : source.Height();
    try {
        const SamplePlan plan = PlanComposition(source, settings);
        if (plan.Width() <= 0 || plan.Height() <= 0)
            return {InputName(job) + ": the result is empty: a picture " + std::to_string(size) + " pixel(s) " +
                    (IsHorizontal(settings.dir) ? "wide" : "high") + " has no axis for this direction"};
        if (!Write(job, plan, options.quality, ownsMachine, &error))
            return {OutputName(job) + ": cannot write: " + error};
    } catch (const std::bad_alloc&) {
        return {InputName(job) + ": out of memory"};
    }
    return {{}, false, damaged};
}

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// What tells inputs apart: the file (device and inode, so other spellings and links are the same
// input), or the name when it names no file.
using InputKey = std::pair<std::optional<FileId>, std::string>;

InputKey KeyOf(const std::string& input)
{
    if (const auto id = IdOf(input))
        return {id, {}};
    return {std::nullopt, input};
}

// One job per input into the output directory. No output may replace an input of the run: files
// are compared by device and inode, so other spellings of a name and links are caught too. An input
// named again for the same output is a duplicate: it is skipped, and that is no failure.
std::vector<Job> PlanBatch(const CliOptions& options)
{
    std::set<FileId> inputs;
    for (const std::string& input : options.inputs)
        if (const auto id = IdOf(input))
            inputs.insert(*id);
    const std::string dir = options.outputDir.back() == '/' ? options.outputDir : options.outputDir + "/";
    const OutputFormat* format = options.format ? options.format : OutputFormat::Jpeg;
    const std::string suffix(format->Suffixes().front());
    std::vector<Job> jobs;
    std::set<std::string> taken;
    std::set<std::pair<InputKey, std::string>> planned;
    for (const std::string& input : options.inputs) {
        Job job{input, dir + StemOf(input) + suffix, format, {}};
        const auto outputId = IdOf(job.output);
        job.duplicate = !planned.insert({KeyOf(input), job.output}).second;
        if (job.duplicate)
            job.problem = input + ": skipped: named more than once";
        else if (outputId && inputs.count(*outputId))
            job.problem = input + ": skipped: its result " + job.output + " would replace an input of this run";
        else if (taken.count(job.output))
            job.problem = input + ": skipped: another input already writes " + job.output;
        taken.insert(job.output);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The system's refusal of a name too long to use, found before any folder on the way is made.
int NameLengthProblem(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash - start > NAME_MAX)
            return ENAMETOOLONG;
        start = slash + 1;
    }
    return 0;
}

// Makes the output directory and its missing parents. A folder that cannot be examined (one on the
// way that may not be searched, a name too long) is a failure with the system's reason, as for files.
bool MakeDirectory(const std::string& dir)
{
    std::error_code ec = std::error_code(NameLengthProblem(dir), std::generic_category());
    if (!ec)
        std::filesystem::create_directories(dir, ec);
    std::error_code examined;
    if (!ec && std::filesystem::is_directory(dir, examined))
        return true;
    if (!ec)
        ec = examined ? examined : std::make_error_code(std::errc::not_a_directory);
    PrintLine(dir + ": cannot create the output directory: " + ec.message());
    return false;
}

class Progress
{
public:
    Progress(int total)
        : m_total(total)
        , m_shown(total > 1 && ::isatty(STDERR_FILENO))
    {
    }

    // `problem` (a failure, or a warning about a picture written all the same) is printed when there is one.
    void Report(int done, const Job& job, const std::string& problem)
    {
        std::lock_guard lock(g_printMutex);
        if (!problem.empty())
            Say((m_shown ? "\r\033[K" : "") + std::string("kaleidoweaver-cli: ") + problem + "\n");
        if (m_shown)
            Say("\r\033[K[" + std::to_string(done) + "/" + std::to_string(m_total) + "] " + NameOf(job.input));
    }

    void Finish()
    {
        std::lock_guard lock(g_printMutex);
        if (m_shown)
            Say("\r\033[K");
    }

private:
    int m_total;
    bool m_shown;
};

// What the job needs in memory while it runs: as its plug-in declares the picture for a format that a
// plug-in reads, else as the file's header says; and the strips of its result.
std::uint64_t JobNeeds(const Job& job, const PluginLoadBytes& pluginLoadBytes)
{
    const bool plugin = pluginLoadBytes && !HasOwnReader(ExtensionOf(job.input));
    return (plugin ? pluginLoadBytes(job.input) : PictureLoadBytes(job.input)) + kStripBytes;
}

// How many pictures a round works on at once: --jobs, else one per usable core; never more than it has.
int WorkersFor(int jobs, const CliOptions& options)
{
    return std::max(1, std::min(jobs, options.jobs > 0 ? options.jobs : WorkerCount()));
}

// Runs the jobs `order` names, on as many workers as WorkersFor gives, and hands each outcome to `done`
// (from the worker that ran it).
void RunRound(const std::vector<Job>& jobs, const std::vector<std::size_t>& order, const CliOptions& options,
              const PluginLoadBytes& pluginLoadBytes, const std::function<void(std::size_t, const Outcome&)>& done)
{
    const int total = static_cast<int>(order.size());
    const int workers = WorkersFor(total, options);
    // What each picture may split its work into (the engine's strips, the encoder's bands, the plug-ins'
    // libraries): its share of the cores, so that the workers together keep to them.
    const int share = CoresPerPicture(workers);
    std::atomic<int> next{0};
    // Each picture in flight holds its whole source: pictures start only while what they need,
    // estimated from their headers, fits beside the ones running.
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    MemoryGate gate(workers > 1 ? AvailableMemory().value_or(kUnbounded) : kUnbounded);
    auto work = [&] {
        if (workers > 1)
            SetWorkerLimit(share);
        // Pictures of a batch mostly share a size: each worker's next picture takes over the blocks
        // of its last one instead of faulting in fresh pages.
        const LargeBlockReuse reuse;
        for (int n; (n = next.fetch_add(1)) < total;) {
            const std::size_t i = order[static_cast<std::size_t>(n)];
            const Job& job = jobs[i];
            // A lone worker never waits for another picture: its needs are not worth a header read. The
            // others ask on their own thread (a plug-in's answer then serves its decode that follows).
            const std::uint64_t needs = workers > 1 && job.problem.empty() ? JobNeeds(job, pluginLoadBytes) : 0;
            const Outcome outcome = [&] {
                const GatePass pass(gate, needs);
                return RunJob(job, options, workers == 1 || share > 1);
            }();
            done(i, outcome);
        }
    };
    std::vector<std::jthread> helpers;
    for (int i = 1; i < workers; ++i) {
        std::jthread helper = TryStartThread(work);
        if (!helper.joinable())
            break; // no more threads to be had: the ones running share the work
        helpers.push_back(std::move(helper));
    }
    work();
}

// The batch's last line: "N written, F failed", duplicates, when there were any, counted apart
// ("N written, M duplicates skipped") and the failures then named only when there were some; the
// written pictures whose inputs were damaged, when there were any, counted among them ("N written
// (D damaged), ...").
std::string Summary(int written, int failed, int duplicates, int damaged)
{
    std::string line = std::to_string(written) + " written";
    if (damaged > 0)
        line += " (" + std::to_string(damaged) + " damaged)";
    if (failed > 0 || duplicates == 0)
        line += ", " + std::to_string(failed) + " failed";
    if (duplicates > 0)
        line += ", " + std::to_string(duplicates) + " duplicates skipped";
    return line;
}

// Points the job at standard output for OUTPUT "-" (which must be open for writing) and at standard
// input's bytes for INPUT "-", read whole now, at most the memory available. False after the message.
bool OpenStandardStreams(Job& job, const StandardStreams& streams, TMemoryStream& standardInput)
{
    if (job.output == kStandardStream) {
        const int mode = ::fcntl(streams.output, F_GETFL);
        if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) {
            PrintLine("standard output: cannot write: " + std::string(std::strerror(mode < 0 ? errno : EBADF)));
            return false;
        }
        job.outputDescriptor = streams.output;
    }
    if (job.input != kStandardStream)
        return true;
    const std::optional<std::uint64_t> available = AvailableMemory();
    // The data, and what reading it takes besides, within what is available.
    const std::uint64_t room = available ? *available - std::min(*available, kDescriptorReadOverhead)
                                         : std::numeric_limits<std::uint64_t>::max();
    std::string error;
    bool overLimit = false;
    if (!ReadDescriptorBytes(streams.input, standardInput.Bytes(), &error, room, &overLimit)) {
        if (overLimit)
            error = "The data is larger than the " + FormatBytes(*available) + " of memory available";
        PrintLine("standard input: cannot read: " + error);
        return false;
    }
    job.inputBytes = &standardInput;
    job.bytesKind = streams.bytesKind;
    return true;
}

} // namespace

int RunJobs(const CliOptions& options, const std::function<void()>& searchPlugins,
            const PluginLoadBytes& pluginLoadBytes, const StandardStreams& streams)
{
    {
        std::lock_guard lock(g_printMutex);
        g_messagesStopped = false;
    }
    std::vector<Job> jobs;
    TMemoryStream standardInput;
    if (options.outputDir.empty()) {
        Job job{options.inputs.front(), options.output, options.format, {}};
        if (!job.format)
            job.format = OutputFormatForSuffix(ExtensionOf(job.output));
        if (!job.format) {
            PrintLine(job.output + ": unknown output format; name it " + OutputSuffixList() + ", or give --format");
            return 2;
        }
        if (!OpenStandardStreams(job, streams, standardInput))
            return 1;
        jobs.push_back(job);
    } else {
        if (!MakeDirectory(options.outputDir))
            return 1;
        jobs = PlanBatch(options);
    }

    const int total = static_cast<int>(jobs.size());
    Progress progress(total);
    std::atomic<int> finished{0}, failed{0}, duplicates{0}, damaged{0};
    auto finish = [&](const Job& job, const Outcome& outcome) {
        if (job.duplicate)
            ++duplicates;
        else if (!outcome.problem.empty())
            ++failed;
        else if (outcome.damaged)
            ++damaged;
        progress.Report(++finished, job, outcome.damaged ? DamagedWarning(InputName(job)) : outcome.problem);
    };
    // Without the plug-ins searched, an input the program's own readers cannot read waits for them: they
    // are searched once the others are done, and it is read again, as the window would read it.
    std::mutex unreadMutex;
    std::vector<std::size_t> unread;
    std::vector<std::size_t> all(jobs.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    RunRound(jobs, all, options, pluginLoadBytes, [&](std::size_t i, const Outcome& outcome) {
        if (outcome.unread && searchPlugins) {
            std::lock_guard lock(unreadMutex);
            unread.push_back(i);
            return;
        }
        finish(jobs[i], outcome);
    });
    if (!unread.empty()) {
        searchPlugins();
        std::sort(unread.begin(), unread.end());
        RunRound(jobs, unread, options, pluginLoadBytes,
                 [&](std::size_t i, const Outcome& outcome) { finish(jobs[i], outcome); });
    }
    progress.Finish();
    if (total > 1)
        PrintLine(Summary(total - failed.load() - duplicates.load(), failed.load(), duplicates.load(), damaged.load()));
    return failed.load() ? 1 : 0;
}

} // namespace kw
