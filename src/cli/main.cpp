// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"
#include "CliOptions.h"
#include "files/PictureFiles.h"
#include "platform/PictureFormats.h"
#include "spi/SPIDeclaredSize.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"
#include "util/ProgramName.h"
#include "util/StandardDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// With OUTPUT "-", standard output carries the picture alone: the program keeps a copy of it for the
// picture and points its own standard output at standard error, so that whatever else would be
// printed there (by a library, or a plug-in inside the process) cannot mix into the picture. Answers
// the descriptor to write the picture to; -1 when standard output is not open.
int SetPictureOutputApart()
{
    const int picture = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (picture < 0)
        return -1;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STDOUT_FILENO);
            if (nowhere != STDOUT_FILENO)
                ::close(nowhere);
        }
    }
    return picture;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything is opened: a closed standard error would be the number of the next output file.
    const kw::ClosedStandardDescriptors closed = kw::OpenClosedStandardDescriptors();
    kw::SetProgramName("kaleidoweaver-cli");
    kw::KeepFreedHeapForReuse();
    // A reader of the messages that goes away ("2>&1 | head") must not end the run: a write to a closed
    // pipe then fails like any other write, and the messages stop while the pictures are still done.
    std::signal(SIGPIPE, SIG_IGN);
    // Arguments are byte strings, file names among them: they reach the system unchanged.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const kw::CliParseResult parsed = kw::ParseCliOptions(arguments);
    if (const std::optional<int> status = parsed.EndStatus()) {
        if (*status == 0)
            std::fputs(parsed.shown.c_str(), stdout);
        else
            std::fprintf(stderr, "kaleidoweaver-cli: %s\nTry 'kaleidoweaver-cli --help'.\n", parsed.error.c_str());
        return *status;
    }
    kw::StandardStreams streams;
    if (parsed.options->output == kw::kStandardStream) {
        // Refused before anything is opened: a closed standard output would be the next file's number.
        streams.output = closed.output ? -1 : SetPictureOutputApart();
        if (streams.output < 0) {
            std::fprintf(stderr, "kaleidoweaver-cli: standard output: cannot write: %s\n",
                         std::strerror(closed.output ? EBADF : errno));
            return 1;
        }
    }
    // Every format an installed plug-in reads, searched as the window searches; the loader reaches
    // the plug-ins through the picture-format registry. JPEG and BMP files have readers of their own:
    // a run over those alone searches only if one of them cannot be read, and then reads it again.
    // Standard input is read as such a file is: the plug-ins are searched when its bytes are no JPEG
    // or BMP picture, and the plug-ins' kind (which also reads BMP) then reads them again.
    if (closed.input)
        streams.input = -1; // read as closed, not as the empty /dev/null
    kw::TSPIs plugins;
    plugins.SetGraphicPreview(false);
    plugins.SetSearchOptions({kw::TSPISearchOption::spsSusieDir, kw::TSPISearchOption::spsAppDir});
    streams.bytesKind = kw::DefaultGraphicClass();
    const auto& inputs = parsed.options->inputs;
    const bool ownReaders = std::all_of(inputs.begin(), inputs.end(), [](const std::string& input) {
        return input == kw::kStandardStream || kw::HasOwnReader(kw::ExtensionOf(input));
    });
    if (!ownReaders)
        plugins.Loaded();
    return kw::RunJobs(*parsed.options, ownReaders ? std::function<void()>([&] { plugins.Loaded(); }) : nullptr,
                       kw::PluginPictureLoadBytes, streams);
}
