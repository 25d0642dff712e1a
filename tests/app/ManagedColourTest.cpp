// SPDX-License-Identifier: GPL-3.0-or-later
// The window with pictures that carry a colour profile: both views and the open dialog's preview show
// them converted to sRGB, and the copied result offers a PNG with the profile and everything else in
// sRGB. Untagged pictures are shown and copied as they are.
#include "app/ClipboardResult.h"
#include "app/Dialogs.h"
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "app/ViewGeometry.h"
#include "codecs/ColourManagement.h"
#include "files/PictureFiles.h"

#include "FakeDialogs.h"
#include "support/ScopedProgramDirectory.h"
#include "support/TestProfiles.h"

#include <QApplication>
#include <QClipboard>
#include <QColorSpace>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace kw {
namespace {

// Each test writes a small striped JPEG into a temporary directory, queues its path as the fake
// open dialog's answer or hands it to the real dialog, and then reads back the pixels the user
// would get. Expected colours come from the loaded bitmap and not from the painted constants,
// because JPEG is lossy. An answer has to be queued before the open command runs, and the window
// must be gone before the fixture's fake dialogs, which it uses by pointer.
class ManagedColour : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The clipboard is shared by the whole process, so a picture copied by an earlier test
        // could otherwise satisfy a later one.
        QGuiApplication::clipboard()->clear();
    }

    // A 60 x 40 JPEG of saturated and mixed colours, tagged with `profile` (none: untagged).
    QString TaggedPicture(const QString& name, const test::ProfileBytes& profile)
    {
        TABitmap picture(60, 40);
        // Three vertical stripes: red for x 0 to 19, green for 20 to 39, then a red and blue
        // gradient. The gradient's factors keep each channel within its byte: the last pixel (59,
        // 39) gives 236 and 234, or 0xEC00EA.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                picture.SetPixel(x, y,
                                 x < 20   ? 0xE01010u
                                 : x < 40 ? 0x10C020u
                                          : static_cast<std::uint32_t>(x * 4 << 16 | y * 6));
        if (!profile.empty())
            picture.SetProfile(ColourProfile(profile));
        const QString path = m_dir.filePath(name);
        std::string error;
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(SaveJpegFile(path.toStdString(), picture, 95, &error)) << error;
        return path;
    }

    std::unique_ptr<TfrmMain> Window()
    {
        auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{});
        w->resize(900, 600);
        // Called directly, so that tests which never show the window still run its activation
        // code.
        w->FormActivate();
        return w;
    }

    // `bitmap`'s pixel as the screen is to show it: in sRGB, opaque.
    static QRgb Shown(const TABitmap& bitmap, int x, int y)
    {
        std::uint32_t pixel = bitmap.Pixel(x, y);
        // Converts one pixel in place. The top byte is then forced to 0xFF, because QImage reports
        // RGB32 pixels as opaque and the comparisons are exact.
        SrgbConverter(bitmap.Profile()).Convert(&pixel, &pixel, 1);
        return 0xFF000000u | (pixel & 0xFFFFFFu);
    }

    QTemporaryDir m_dir;
    // Built from m_dir's path, so it must stay declared after m_dir; it is also destroyed first,
    // while the directory still exists.
    test::ScopedProgramDirectory m_programDirectory{m_dir.path()};
    test::FakeDialogs dialogs;
};

TEST_F(ManagedColour, BothViewsShowATaggedPictureInSrgb)
{
    auto w = Window();
    w->show();
    dialogs.openAnswers.push_back(TaggedPicture("p3.jpg", test::DisplayP3Profile()));
    w->mnuFileOpenClick();
    ASSERT_FALSE(w->SrcBitmap.Profile().Empty()) << "the picture keeps its profile";
    ASSERT_EQ(w->DstBitmap.Profile(), w->SrcBitmap.Profile()) << "and so does its result";
    // The P3 red shows as an sRGB red of other levels, as Little CMS itself converts it (within a level).
    const std::uint32_t stored = w->SrcBitmap.Pixel(5, 5);
    // The reference is computed without SrgbConverter. Once Shown agrees with it here, the rest of
    // the test can use Shown as its expected value.
    const std::vector<std::uint8_t> reference =
        test::ReferenceConvert(test::DisplayP3Profile(), TYPE_RGB_DBL,
                               {static_cast<std::uint8_t>(stored >> 16), static_cast<std::uint8_t>(stored >> 8),
                                static_cast<std::uint8_t>(stored)},
                               {}, TYPE_RGB_DBL);
    const QRgb shown = Shown(w->SrcBitmap, 5, 5);
    EXPECT_NEAR(qRed(shown), reference[0], 1);
    EXPECT_NEAR(qGreen(shown), reference[1], 1);
    EXPECT_NEAR(qBlue(shown), reference[2], 1);
    // Without this, a converter that changed nothing could pass wherever the two colour spaces
    // happen to agree.
    ASSERT_NE(shown, 0xFF000000u | (stored & 0xFFFFFFu)) << "the conversion is no identity";
    for (const auto& [view, bitmap] : {std::pair{w->paintboxSrc, &w->RotBitmap}, {w->paintboxDst, &w->DstBitmap}}) {
        const QImage drawn = view->grab().toImage();
        // Finds where the picture lies in the view, so that bitmap coordinates can be offset by
        // the rectangle's left and top.
        const ViewRect r = FitRect(bitmap->Width(), bitmap->Height(), view->width(), view->height());
        // Any scaling would blend or shift pixels, and the exact comparisons below would no longer
        // address the same ones.
        ASSERT_EQ(r.width, bitmap->Width()) << "drawn one to one";
        // At a width of 60 the last two points are (59, 0) and (37, 39), so edges are sampled as
        // well as stripe interiors.
        for (const auto& [x, y] : {std::pair{5, 5}, {25, 30}, {bitmap->Width() - 1, 0}, {bitmap->Width() / 2 + 7, 39}})
            EXPECT_EQ(drawn.pixel(r.left + x, r.top + y), Shown(*bitmap, x, y)) << x << "," << y;
    }
    w->close();
}

TEST_F(ManagedColour, TheCopiedResultIsAPngWithTheProfileAndOtherwiseSrgb)
{
    auto w = Window();
    dialogs.openAnswers.push_back(TaggedPicture("p3.jpg", test::DisplayP3Profile()));
    w->mnuFileOpenClick();
    w->mnuEditCopyClick();
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(offered, nullptr);
    EXPECT_TRUE(offered->hasImage());
    const QByteArray png = offered->data(QStringLiteral("image/png"));
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    // A PNG stores chunk names uncompressed, so a plain byte search finds the profile chunk.
    EXPECT_NE(png.indexOf("iCCP"), -1) << "the profile goes with the PNG";
    // The PNG's pixels are the result's as they are, its profile the result's.
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), QSize(w->DstBitmap.Width(), w->DstBitmap.Height()));
    // The change to RGB32 alters only the pixel layout: the numbers are not colour-converted and
    // the profile read from the PNG stays attached.
    const QByteArray profile = decoded.colorSpace().iccProfile();
    EXPECT_EQ(std::vector<std::uint8_t>(profile.begin(), profile.end()),
              std::vector<std::uint8_t>(w->DstBitmap.Profile().Data(),
                                        w->DstBitmap.Profile().Data() + w->DstBitmap.Profile().Size()));
    // Every other form is the result in sRGB.
    const QImage image = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), decoded.size());
    for (const auto& [x, y] : {std::pair{3, 3}, {30, 20}, {w->DstBitmap.Width() - 1, 39}}) {
        // The PNG must hold the stored numbers, while the plain image must hold the converted
        // ones.
        EXPECT_EQ(decoded.pixel(x, y), 0xFF000000u | (w->DstBitmap.Pixel(x, y) & 0xFFFFFFu)) << x << "," << y;
        EXPECT_EQ(image.pixel(x, y), Shown(w->DstBitmap, x, y)) << x << "," << y;
    }
    // Keeps the two checks above distinct: if conversion had no effect, both could pass with
    // identical pictures.
    EXPECT_NE(image.pixel(3, 3), decoded.pixel(3, 3));
}

TEST_F(ManagedColour, AnUntaggedResultIsCopiedAsItIs)
{
    auto w = Window();
    // An empty profile makes TaggedPicture skip SetProfile.
    dialogs.openAnswers.push_back(TaggedPicture("plain.jpg", {}));
    w->mnuFileOpenClick();
    ASSERT_TRUE(w->DstBitmap.Profile().Empty());
    w->mnuEditCopyClick();
    const QByteArray png = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
    EXPECT_EQ(png.indexOf("iCCP"), -1);
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QImage image = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    for (const auto& [x, y] : {std::pair{3, 3}, {30, 20}}) {
        EXPECT_EQ(decoded.pixel(x, y), 0xFF000000u | (w->DstBitmap.Pixel(x, y) & 0xFFFFFFu));
        // Together with the line above, this ties both clipboard forms to the bitmap's own
        // numbers, with no conversion in either.
        EXPECT_EQ(image.pixel(x, y), decoded.pixel(x, y));
    }
}

TEST_F(ManagedColour, TheOpenDialogsPreviewIsInSrgb)
{
    auto w = Window();
    const QString path = TaggedPicture("p3.jpg", test::DisplayP3Profile());
    TABitmap loaded;
    std::string error;
    // Loaded separately from the dialog, to get the decoded pixels and profile that the preview is
    // compared with.
    ASSERT_TRUE(LoadPictureFile(path.toStdString(), loaded, &error)) << error;
    const std::unique_ptr<QFileDialog> dialog = MakeOpenPictureDialog(w.get(), QStringLiteral("JPEG (*.jpg)|*.jpg"));
    // Stands in for the user highlighting a file. The dialog is never run, so the preview has to
    // be filled during this call.
    Q_EMIT dialog->currentChanged(path);
    QPixmap previewed;
    // The preview label is recognised only by its fixed size of 160 x 160. If that size changes,
    // nothing matches and the pixmap stays null.
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->minimumSize() == QSize(160, 160) && label->maximumSize() == QSize(160, 160))
            previewed = label->pixmap();
    // From 60 to 156 pixels is a factor of 2.6, so preview pixel (10, 10) falls near source pixel
    // (4, 4). That is well inside the red stripe, which ends near 52 in the preview, so it can be
    // compared with (5, 5).
    ASSERT_FALSE(previewed.isNull());
    // The preview is scaled up to 156 pixels wide: its left third is the red stripe.
    EXPECT_EQ(previewed.toImage().pixel(10, 10), Shown(loaded, 5, 5));
}

} // namespace
} // namespace kw
