// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"

#include "files/PictureFiles.h"
#include "imaging/Parallel.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kw {

namespace {

struct Job
{
    QString input;
    QString output;
    OutputFormat format;
    QString problem; // set when the job cannot run at all
};

std::mutex g_printMutex;

void PrintLine(const QString& line)
{
    std::lock_guard lock(g_printMutex);
    std::fprintf(stderr, "kaleidoweaver-cli: %s\n", qPrintable(line));
}

// Reads, composes and writes one picture. Returns an empty text on success, else the message.
QString RunJob(const Job& job, const CliOptions& options, bool ownsMachine)
{
    if (!job.problem.isEmpty())
        return job.problem;
    TABitmap source;
    std::string error;
    if (!LoadPictureFile(job.input, source, &error))
        return QString("%1: cannot read: %2").arg(job.input, QString::fromStdString(error));
    if (source.Empty())
        return QString("%1: cannot read: the picture has no pixels").arg(job.input);

    CompositionSettings settings = options.settings;
    const int size = IsHorizontal(settings.dir) ? source.Width() : source.Height();
    settings.axis = options.axis.Resolve(size);
    try {
        const SamplePlan plan = PlanComposition(source, settings);
        if (plan.Width() <= 0 || plan.Height() <= 0)
            return QString("%1: the result is empty: a picture %2 pixel(s) %3 has no axis for this direction")
                .arg(job.input)
                .arg(size)
                .arg(IsHorizontal(settings.dir) ? "wide" : "high");
        auto producer = [&plan](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
            plan.RenderRows(y0, y1, rows, stride);
        };
        const bool ok =
            job.format == OutputFormat::Jpeg
                ? SaveJpegFile(job.output, plan.Width(), plan.Height(), producer, options.quality, &error, ownsMachine)
                : SaveBmpFile(job.output, plan.Width(), plan.Height(), producer, &error);
        if (!ok)
            return QString("%1: cannot write: %2").arg(job.output, QString::fromStdString(error));
    } catch (const std::bad_alloc&) {
        return QString("%1: out of memory").arg(job.input);
    }
    return {};
}

OutputFormat FormatOf(const QString& output)
{
    const std::string extension = ExtensionOf(output.toStdString());
    if (IsJpegExtension(extension))
        return OutputFormat::Jpeg;
    if (extension == ".BMP")
        return OutputFormat::Bmp;
    return OutputFormat::FromExtension;
}

} // namespace

int RunJobs(const CliOptions& options)
{
    std::vector<Job> jobs;
    if (options.outputDir.isEmpty()) {
        Job job{options.inputs.front(), options.output, options.format, {}};
        if (job.format == OutputFormat::FromExtension)
            job.format = FormatOf(job.output);
        if (job.format == OutputFormat::FromExtension) {
            PrintLine(
                QString("%1: unknown output format; name it .jpg, .jpeg or .bmp, or give --format").arg(job.output));
            return 2;
        }
        jobs.push_back(job);
    } else {
        const QDir dir(options.outputDir);
        if (!QFileInfo(options.outputDir).isDir()) {
            PrintLine(QString("%1: output directory does not exist").arg(options.outputDir));
            return 1;
        }
        const QString suffix = options.format == OutputFormat::Bmp ? ".bmp" : ".jpg";
        QSet<QString> taken;
        for (const QString& input : options.inputs) {
            Job job{input, dir.filePath(QFileInfo(input).completeBaseName() + suffix), options.format, {}};
            if (taken.contains(job.output))
                job.problem = QString("%1: skipped: another input already writes %2").arg(input, job.output);
            taken.insert(job.output);
            jobs.push_back(job);
        }
    }

    const int total = static_cast<int>(jobs.size());
    const int workers = std::min(total, WorkerCount());
    const bool showProgress = total > 1 && ::isatty(STDERR_FILENO);
    std::atomic<int> next{0}, finished{0}, failed{0};
    auto work = [&] {
        // With several pictures at once, each worker keeps to its own core.
        if (workers > 1)
            SetWorkerLimit(1);
        for (int i; (i = next.fetch_add(1)) < total;) {
            const QString problem = RunJob(jobs[static_cast<std::size_t>(i)], options, workers == 1);
            const int done = ++finished;
            if (!problem.isEmpty()) {
                ++failed;
                if (showProgress) {
                    std::lock_guard lock(g_printMutex);
                    std::fputs("\r\033[K", stderr);
                }
                PrintLine(problem);
            }
            if (showProgress) {
                std::lock_guard lock(g_printMutex);
                std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, total,
                             qPrintable(QFileInfo(jobs[static_cast<std::size_t>(i)].input).fileName()));
                std::fflush(stderr);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < workers; ++i)
            helpers.emplace_back(work);
        work();
    }
    if (showProgress)
        std::fputs("\r\033[K", stderr);
    if (total > 1)
        PrintLine(QString("%1 written, %2 failed").arg(total - failed.load()).arg(failed.load()));
    return failed.load() ? 1 : 0;
}

} // namespace kw
