// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <algorithm>
#include <cstdint>

namespace kw::plugin {

// Reports a decode's progress to the host's callback: at the start, once per band of rows and at the end.
// Every report returns true when the host asked to stop.
class Progress
{
public:
    Progress(kw_spi_progress_callback callback, std::intptr_t context, std::int64_t total)
        : callback_(callback)
        , context_(context)
        , total_(std::max<std::int64_t>(total, 1))
        , band_(std::clamp<std::int64_t>(total_ / 16, 1, 64))
    {
    }

    bool start() { return report(0); }
    // `done` of the total has been decoded; reports only when a band has been completed since the last report.
    bool step(std::int64_t done)
    {
        if (done - reported_ < band_) {
            return false;
        }
        return report(std::min(done, total_));
    }
    bool finish() { return report(total_); }

private:
    bool report(std::int64_t done)
    {
        reported_ = done;
        return callback_ != nullptr && callback_(static_cast<int>(done), static_cast<int>(total_), context_) != 0;
    }

    kw_spi_progress_callback callback_;
    std::intptr_t context_;
    std::int64_t total_;
    std::int64_t band_;
    std::int64_t reported_ = 0;
};

} // namespace kw::plugin
