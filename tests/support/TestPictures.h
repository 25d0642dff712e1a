// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"
#include "support/BmpBuilder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kw::test {

// A w x h image whose pixel (x, y) is 0x1000 * y + x, so that every pixel tells where it came from.
// Whether two pictures have the same size and colours (the byte above the colour, unused, is not compared).
inline bool SamePixels(const TABitmap& a, const TABitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if ((a.Pixel(x, y) & 0xFFFFFF) != (b.Pixel(x, y) & 0xFFFFFF))
                return false;
    return true;
}

inline TABitmap Numbered(int w, int h)
{
    TABitmap image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y, static_cast<std::uint32_t>(0x1000 * y + x));
    return image;
}

// The bitmap file of `picture`'s colours (its alpha byte left out) at 24 or 32 bits per pixel, bottom row
// first unless `topDown`.
inline std::vector<std::uint8_t> BmpOf(const TABitmap& picture, int bits = 24, bool topDown = false)
{
    BmpLayout layout;
    layout.width = picture.Width();
    layout.height = picture.Height();
    layout.bitsPerPixel = bits;
    layout.topDown = topDown;
    for (std::size_t i = 0; i < picture.PixelCount(); ++i)
        layout.pixels.push_back(picture.Bits()[i] & 0xFFFFFF);
    return BuildBmp(layout);
}

// A fresh directory per test, removed afterwards.
class TempDirTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Named after the test, for a reader of the temporary folder.
        m_folder.emplace(std::string("kw-test-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        m_dir = m_folder->Path();
    }
    // A folder that cannot be removed (a test left a part of it locked) fails the test.
    void TearDown() override
    {
        std::filesystem::remove_all(m_dir);
        m_folder.reset();
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // A copy of `program` in bin/ of the test's folder, which everybody may enter, for a test that
    // runs it as another user: the build folder may lie where that user cannot go (a checkout in
    // root's home).
    std::string CopyOfProgram(const std::string& program) const
    {
        const std::filesystem::path bin = m_dir / "bin";
        std::filesystem::create_directories(bin);
        const std::filesystem::path copy = bin / std::filesystem::path(program).filename();
        std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
        for (const std::filesystem::path& path : {m_dir, bin, copy})
            ::chmod(path.c_str(), 0755);
        return copy.string();
    }

    // The writer's hidden temporary files anywhere below the test's folder.
    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir))
            if (entry.path().filename().string().rfind(".kaleidoweaver-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    std::optional<TempFolder> m_folder;
    std::filesystem::path m_dir;
};

} // namespace kw::test
