// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"
#include "CliOptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kaleidoweaver-cli");
    QCoreApplication::setApplicationVersion("1.01");

    const kw::CliParseResult parsed = kw::ParseCliOptions(QCoreApplication::arguments());
    if (parsed.done)
        return 0;
    if (!parsed.options) {
        std::fprintf(stderr, "kaleidoweaver-cli: %s\nTry 'kaleidoweaver-cli --help'.\n", qPrintable(parsed.error));
        return 2;
    }
    return kw::RunJobs(*parsed.options);
}
