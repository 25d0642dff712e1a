// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ExifOrientation.h"
#include "codecs/JpegCodec.h"

#include "EncodedJpeg.h"
#include "JpegSamples.h"

#include "support/BmpBuilder.h"
#include "support/LiteralEngine.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace kw {
namespace {

using test::ExifSegment;
using test::WithSegment;

// Where upright pixel (x, y) comes from in the stored W x H picture, for each orientation.
std::pair<int, int> StoredPosition(int orientation, int x, int y, int W, int H)
{
    // Orientations 2 to 4 keep the axes. From 5 on the upright picture is H wide and W high, so x
    // runs along the stored height and y along the stored width.
    switch (orientation) {
    case 2:
        return {W - 1 - x, y};
    case 3:
        return {W - 1 - x, H - 1 - y};
    case 4:
        return {x, H - 1 - y};
    case 5:
        return {y, x};
    case 6:
        // For a 24 x 16 picture, upright (0, 0) comes from stored (0, 15), the bottom left corner,
        // and (15, 0) from (0, 0).
        return {y, H - 1 - x};
    case 7:
        return {W - 1 - y, H - 1 - x};
    case 8:
        return {W - 1 - y, x};
    default:
        return {x, y};
    }
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base.
class ExifFiles : public test::TempDirTest, public testing::WithParamInterface<int>
{
};

TEST_P(ExifFiles, LoadUprightWhateverTheByteOrder)
{
    const int orientation = GetParam();
    std::mt19937 rng(static_cast<unsigned>(orientation));
    const std::vector<std::uint8_t> plain = test::EncodedJpeg(literal::RandomImage(rng, 24, 16));
    // JPEG is lossy, so the upright pixels are compared with the decoded plain file and not with
    // the random image.
    TABitmap stored;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(plain.data(), plain.size(), stored, &error)) << error;
    for (const bool bigEndian : {false, true}) {
        const std::vector<std::uint8_t> file = WithSegment(plain, ExifSegment(orientation, bigEndian));
        EXPECT_EQ(JpegExifOrientation(file.data(), file.size()), orientation);
        test::WriteFile(Path("photo.jpg"), file);
        TABitmap upright;
        ASSERT_TRUE(ReadJpegFile(Path("photo.jpg"), upright, &error)) << error;
        const bool turned = orientation >= 5;
        // The sizes must be right before the loops run, or StoredPosition would point outside the
        // stored picture.
        ASSERT_EQ(upright.Width(), turned ? 16 : 24);
        ASSERT_EQ(upright.Height(), turned ? 24 : 16);
        for (int y = 0; y < upright.Height(); ++y)
            for (int x = 0; x < upright.Width(); ++x) {
                const auto [sx, sy] = StoredPosition(orientation, x, y, 24, 16);
                ASSERT_EQ(upright.Pixel(x, y), stored.Pixel(sx, sy))
                    << "orientation " << orientation << " at " << x << "," << y;
            }
    }
}

// The end of Range is exclusive: this gives 1 to 8.
INSTANTIATE_TEST_SUITE_P(JpegExif, ExifFiles, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& p) { return "Orientation" + std::to_string(p.param); });

TEST(JpegExif, MissingOrBrokenBlocksMeanAsStored)
{
    TABitmap picture(8, 8);
    const std::vector<std::uint8_t> plain = test::EncodedJpeg(picture);
    EXPECT_EQ(JpegExifOrientation(plain.data(), plain.size()), 1);
    // Orientation 6 is valid, so a result of 1 below comes from the damage.
    auto segment = ExifSegment(6, false);
    // Out-of-range value, a cut-off block, and an APP1 that claims more bytes than the file holds.
    auto withSegment = [&](const std::vector<std::uint8_t>& s) { return WithSegment(plain, s); };
    auto nine = ExifSegment(9, false);
    EXPECT_EQ(JpegExifOrientation(withSegment(nine).data(), withSegment(nine).size()), 1);
    auto cut = segment;
    // The length field counts itself but not the two marker bytes, so 16 bytes need a length of
    // 14. The segment is well framed and only its Exif content is cut short.
    cut.resize(16);
    cut[2] = 0;
    cut[3] = 14;
    EXPECT_EQ(JpegExifOrientation(withSegment(cut).data(), withSegment(cut).size()), 1);
    auto claims = segment;
    // The length is now at least 0xFF00, or 65280 bytes, while only 40 bytes are passed in.
    claims[2] = 0xFF;
    const auto file = withSegment(claims);
    EXPECT_EQ(JpegExifOrientation(file.data(), 40), 1);
    EXPECT_EQ(JpegExifOrientation(nullptr, 0), 1);
}

} // namespace
} // namespace kw
