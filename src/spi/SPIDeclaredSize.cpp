// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPIDeclaredSize.h"

#include "ReaderMemory.h"
#include "SPICollection.h"
#include "SPIPlugin.h"
#include "SPISource.h"
#include "util/FileBytes.h"
#include "util/MemoryBudget.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include <sys/stat.h>

namespace kw {

// Estimates the peak memory of loading a picture from the size its plug-in declares, without
// decoding it. PluginPictureLoadBytes reads the start of the file, offers it to the live
// collection's readers and adds the file's size to the figure that DeclaredLoadBytes gets from the
// reader table. Without a collection or an answer, the file's size alone is the result.
std::uint64_t DeclaredLoadBytes(const kw_spi_picture_info& info, const std::string& reader)
{
    return ReaderLoadBytes(reader, info);
}

std::uint64_t PluginPictureLoadBytes(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    TSPIs* collection = SPIsInstance();
    if (!collection)
        return fileBytes;
    std::vector<TSPI*> candidates;
    collection->CollectSPIs({&InstanceOf<TInSPI>}, path, candidates);
    std::vector<std::uint8_t> head;
    ReadFileBytes(path, head, nullptr, TInSPIAbleData::kHeaderSize);
    // A short file is padded with zeros, because IsSupported gets a bare pointer and no length.
    head.resize(TInSPIAbleData::kHeaderSize, 0);
    try {
        for (TSPI* candidate : candidates) {
            const auto& plugin = static_cast<const TInSPI&>(*candidate);
            for (const std::intptr_t offset : {std::intptr_t{0}, TInSPIAbleData::kMacBinaryOffset}) {
                if (offset != 0 && !collection->MacBinary())
                    break;
                if (plugin.IsSupported(path.c_str(), head.data() + offset) == 0)
                    continue;
                struct
                {
                    kw_spi_picture_info record;
                    std::uint8_t spare[2]; // the host reserves 28 bytes for the 26-byte record
                } info{};
                if (plugin.GetPictureInfo(path.c_str(), offset, KW_SPI_SOURCE_FILE, &info.record) == KW_SPI_SUCCESS)
                    return fileBytes + DeclaredLoadBytes(info.record, plugin.FileName());
                // The first plug-in that accepts the file decides, even when it fails to describe
                // the picture; later candidates are not asked.
                return fileBytes;
            }
        }
    } catch (const std::exception&) {
        // A plug-in that cannot be asked: its load finds out what the picture takes.
    }
    return fileBytes;
}

} // namespace kw
