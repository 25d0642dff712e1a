// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"
#include "CliOptions.h"
#include "files/PictureFiles.h"
#include "platform/PictureFormats.h"
#include "spi/SPIDeclaredSize.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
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
    // Every format an installed plug-in reads, searched as the window searches; the loader reaches
    // the plug-ins through the picture-format registry. JPEG and BMP files have readers of their own:
    // a run over those alone searches only if one of them cannot be read, and then reads it again.
    kw::TSPIs plugins;
    plugins.SetGraphicPreview(false);
    plugins.SetSearchOptions({kw::TSPISearchOption::spsSusieDir, kw::TSPISearchOption::spsAppDir});
    const auto& inputs = parsed.options->inputs;
    const bool ownReaders = std::all_of(inputs.begin(), inputs.end(), [](const std::string& input) {
        return kw::HasOwnReader(kw::ExtensionOf(input));
    });
    if (!ownReaders)
        plugins.Loaded();
    return kw::RunJobs(*parsed.options, ownReaders ? std::function<void()>([&] { plugins.Loaded(); }) : nullptr,
                       kw::PluginPictureLoadBytes);
}
