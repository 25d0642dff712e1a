// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/BmpReader.h"
#include "imaging/ABitmap.h"
#include "platform/PictureFormats.h"
#include "spi/PluginFiles.h"
#include "spi/SPIs.h"
#include "support/ScopedSeam.h"
#include "support/TempFolder.h"
#include "support/TestPictures.h"

#include <kaleidoweaver/spi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kw::test {

using ByteVector = std::vector<std::uint8_t>;

inline std::string FixturePath(const std::string& name)
{
    return std::string(KW_SPI_FIXTURE_DIR) + "/" + name + ".spi";
}

// A folder of its own per test, removed afterwards, into which the test plug-ins are copied.
class TempDir : public TempFolder
{
public:
    TempDir()
        : TempFolder("kw-spi-test")
    {
    }

    // Copies fixture `fixture` into the folder as `name` (default: the fixture's own name).
    std::string AddFixture(const std::string& fixture, std::string name = {}) const
    {
        if (name.empty())
            name = fixture + ".spi";
        std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
        std::filesystem::copy_file(FixturePath(fixture), File(name));
        return File(name);
    }
};

// A picture record of the test plug-ins: bit count, width (up to 65535), height (negative: top row first), colour
// count, a fault number, the compression, the header (0: 40 bytes, 1: V4, 2: V5 with the profile that follows
// the record) and the V5 header's colour fault (see fixtures/fixture.c). Zero fields take the plug-in's
// defaults.
struct FixtureRecord
{
    int bits = 24;
    int width = 3;
    int height = 2;
    int colours = 0;
    int fault = 0;
    int compression = 0;
    int header = 0;
    int colourFault = 0;
};

// The masks the test plug-ins give bit-field pictures: 5-6-5 at 16 bits; at 32 bits red in the low
// byte and blue in the third.
inline std::vector<std::uint32_t> FixtureMasks(int bits)
{
    if (bits == 16)
        return {0xF800, 0x07E0, 0x001F};
    return {0x0000FF, 0x00FF00, 0xFF0000};
}

inline ByteVector RecordBytes(const FixtureRecord& r, std::size_t junk = 0)
{
    ByteVector bytes(junk, 0xA5);
    const ByteVector record = {'F',
                               'X',
                               'P',
                               'I',
                               'C',
                               static_cast<std::uint8_t>(r.bits),
                               static_cast<std::uint8_t>(r.width & 0xFF),
                               static_cast<std::uint8_t>(static_cast<std::int8_t>(r.height)),
                               static_cast<std::uint8_t>(r.colours & 0xFF),
                               static_cast<std::uint8_t>(r.colours >> 8),
                               static_cast<std::uint8_t>(r.fault),
                               static_cast<std::uint8_t>(r.compression),
                               static_cast<std::uint8_t>(r.width >> 8),
                               static_cast<std::uint8_t>(r.header),
                               static_cast<std::uint8_t>(r.colourFault),
                               0};
    bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

// The record followed by the ICC profile that a V5 record hands over.
inline ByteVector RecordWithProfile(const FixtureRecord& r, const ByteVector& profile)
{
    ByteVector bytes = RecordBytes(r);
    bytes.insert(bytes.end(), profile.begin(), profile.end());
    return bytes;
}

// What the test plug-in decodes a record into, read by the bitmap reader from the same blocks.
inline BitmapData ExpectedPicture(const FixtureRecord& r)
{
    const std::size_t table = r.bits <= 8 ? (r.colours ? r.colours : (1u << r.bits)) : r.colours;
    const std::size_t rows = static_cast<std::size_t>(std::abs(r.height));
    const std::size_t imageSize =
        static_cast<std::size_t>(kw_spi_row_stride(r.width, static_cast<std::uint16_t>(r.bits))) * rows;
    const std::size_t maskBytes = r.compression == 3 ? 12 : 0;
    ByteVector info(40 + maskBytes + 4 * table, 0), bits(imageSize);
    kw_spi_bitmap_info_header header = {40,
                                        r.width,
                                        r.height,
                                        1,
                                        static_cast<std::uint16_t>(r.bits),
                                        static_cast<std::uint32_t>(r.compression),
                                        static_cast<std::uint32_t>(imageSize),
                                        0,
                                        0,
                                        static_cast<std::uint32_t>(r.colours),
                                        0};
    std::memcpy(info.data(), &header, 40);
    if (maskBytes)
        std::memcpy(info.data() + 40, FixtureMasks(r.bits).data(), maskBytes);
    for (std::size_t n = 0; n < table; ++n) {
        info[40 + maskBytes + 4 * n] = static_cast<std::uint8_t>(n * 3);
        info[41 + maskBytes + 4 * n] = static_cast<std::uint8_t>(n * 5);
        info[42 + maskBytes + 4 * n] = static_cast<std::uint8_t>(n * 7);
    }
    for (std::size_t i = 0; i < imageSize; ++i)
        bits[i] = static_cast<std::uint8_t>(i * 37 + 11);
    BitmapData data;
    std::string error;
    EXPECT_TRUE(ReadDib(info.data(), info.size(), bits.data(), bits.size(), data, &error)) << error;
    return data;
}

inline TABitmap Pixels(const BitmapData& data)
{
    TABitmap pixels;
    data.CopyTo(pixels);
    return pixels;
}

// The folder spsAppDir takes for the program's ("": the executable's).
using ScopedSpiApplicationDirectory = ScopedSeam<std::string, &SetSPIApplicationDirectory>;
// The folders whose plug-ins count as the program's own besides its own folders.
using ScopedOwnFolders = ScopedSeam<std::vector<std::string>, &SetOwnPluginFolders>;

// Every test starts and ends with the built-in registry rows and the program's own folder.
class SpiTest : public testing::Test
{
protected:
    void SetUp() override { PictureFormatRegistry::Instance().Reset(); }
    void TearDown() override { PictureFormatRegistry::Instance().Reset(); }

    ScopedSpiApplicationDirectory m_applicationDirectory{std::string()};
};

// A collection that searches only the given folder.
inline std::unique_ptr<TSPIs> CollectionOf(const std::string& directory)
{
    auto collection = std::make_unique<TSPIs>();
    collection->SetAutoSearch(false);
    collection->Search(directory + "/*.spi");
    return collection;
}

// Whether the process `pid` is gone (or only waits, a zombie, to be reaped by whoever adopted it), within a few
// seconds: it was killed, and the kill reaches it at once.
inline bool Ends(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process ids that the fixture built with SPAWN_CHILD wrote: its helper's and its child's, for each call.
inline std::vector<pid_t> RecordedProcesses(const std::string& file)
{
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (long pid; in >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

} // namespace kw::test
