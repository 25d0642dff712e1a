// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"
#include "CliOptions.h"
#include "files/PictureFiles.h"
#include "platform/PictureFormats.h"
#include "spi/SPIs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    // Arguments are byte strings, file names among them: they reach the system unchanged.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const kw::CliParseResult parsed = kw::ParseCliOptions(arguments);
    if (!parsed.shown.empty()) {
        std::fputs(parsed.shown.c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "kaleidoweaver-cli: %s\nTry 'kaleidoweaver-cli --help'.\n", parsed.error.c_str());
        return 2;
    }
    // Every format an installed plug-in reads, searched as the window searches; the loader reaches
    // the plug-ins through the picture-format registry. JPEG files are always read by the program's
    // own decoder, so a run over JPEG files alone does without the search.
    kw::TSPIs plugins;
    plugins.SetGraphicPreview(false);
    plugins.SetSearchOptions({kw::TSPISearchOption::spsSusieDir, kw::TSPISearchOption::spsAppDir});
    const auto& inputs = parsed.options->inputs;
    if (!std::all_of(inputs.begin(), inputs.end(),
                     [](const std::string& input) { return kw::IsJpegExtension(kw::ExtensionOf(input)); }))
        plugins.Loaded();
    return kw::RunJobs(*parsed.options);
}
