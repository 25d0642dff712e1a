// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 6000 x 4000 source (offscreen): recompositions with repaint per second while the
// axis track bar is driven through 100 positions, the window's own share of each step, and the time
// from opening the JPEG to the shown result against decode + compose alone; then the same steps on
// the picture tagged Display P3, whose views are converted to sRGB as they are drawn.
//   kw_window_bench PICTURE.jpg
#include "app/Dialogs.h"
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "codecs/JpegCodec.h"
#include "files/PictureFiles.h"
#include "imaging/Symmetry.h"
#include "util/LargeMemory.h"

#include "support/TestProfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Converting to a floating-point duration keeps the fraction: 1500 ms gives 1.5, where whole
// seconds would give 1.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Answers the open dialog with one file and shows nothing else.
class BenchDialogs : public kw::DialogService
{
public:
    // Read afresh at each open, so changing it between two opens makes the same window load
    // another file.
    QString picture;
    void Message(QWidget*, const QString& caption, const QString& text, kw::MessageIcon) override
    {
        // Boxes go to stderr, which keeps stdout to the figures and lets a run go on with nobody
        // to press a button.
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(caption), qPrintable(text));
    }
    bool OpenPicture(QWidget*, const QString&, QString* fileName) override
    {
        *fileName = picture;
        return true;
    }
    // False stands for a cancelled dialog; the output pointer is left unwritten.
    bool SavePicture(QWidget*, const kw::SaveDialogSettings&, QString*) override { return false; }
    bool ChooseColor(QWidget*, kw::TColor, kw::TColor*) override { return false; }
    bool InputQuery(QWidget*, const QString&, const QString&, QString*) override { return false; }
    int ShowModal(QDialog*) override { return 0; }
};

// perSecond counts compositions, not slider moves; windowShare is the fraction of the elapsed time
// spent outside the engine.
struct DriveResult
{
    double perSecond;
    double windowShare;
};

// Works on differences of the window's running counters, so it can be called again on the same
// window, and whatever was composed before the call is left out.
DriveResult Drive(kw::TfrmMain& window)
{
    const int max = window.trbHorizon->Max();
    const int before = window.ComposeCount();
    const auto engineBefore = window.EngineTime();
    const auto start = Clock::now();
    // 37 and 100 share no factor, so i * 37 % 100 takes each value from 0 to 99 once, in jumps
    // rather than neighbouring steps. With max 5999 the positions begin 1, 2220, 4439; the highest
    // is 5939, so the end of the bar is not reached.
    for (int i = 0; i < 100; ++i)
        window.trbHorizon->SetPosition(1 + (i * 37 % 100) * (max - 1) / 100);
    const double total = Seconds(Clock::now() - start);
    const int composed = window.ComposeCount() - before;
    const double engine = Seconds(window.EngineTime() - engineBefore);
    // With 100 compositions in 2.0 s, 1.5 s of them in the engine, this gives 50 per second and a
    // share of 0.25.
    return {composed / total, (total - engine) / total};
}

} // namespace

int main(int argc, char* argv[])
{
    kw::KeepFreedHeapForReuse();
    // Must precede QApplication, which picks its platform plug-in when constructed. A value
    // already in the environment wins, so the bench can also run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication has removed the options Qt itself understands from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE.jpg\n", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    // Declared before the window, so it outlives it; the directory and the tagged copy written
    // there later are deleted when main returns.
    QTemporaryDir settingsDir;
    kw::SetProgramDirectory(settingsDir.path());

    // The CLI's decode + compose, in this process, for the same picture and choices.
    const auto cliStart = Clock::now();
    kw::TABitmap source;
    std::string error;
    if (!kw::ReadJpegFile(QFile::encodeName(picture).toStdString(), source, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    kw::CompositionSettings settings;
    // The middle column, or the left one of the middle two: width 6000 gives 2999, width 6001
    // gives 3000.
    settings.axis = (source.Width() - 1) / 2;
    const kw::SamplePlan plan = kw::PlanComposition(source, settings);
    kw::TABitmap result;
    result.Reshape(plan.Width(), plan.Height());
    plan.Render(result);
    const double cli = Seconds(Clock::now() - cliStart);
    // Emptied after the clock was read, so releasing the pixels is not timed, and before the
    // window loads its own copy.
    source = kw::TABitmap();
    result = kw::TABitmap();

    BenchDialogs dialogs;
    dialogs.picture = picture;
    // The window gets the address of dialogs, which therefore has to be declared first and live
    // longer.
    kw::TfrmMain window(&dialogs, {});
    window.resize(1000, 700);
    window.show();
    // Handles the events of showing the empty window now, so that they don't count towards the
    // opening time.
    QApplication::processEvents();
    window.FormActivate();

    const auto openStart = Clock::now();
    window.mnuFileOpenClick();
    // repaint() draws at once instead of queuing a paint, so the time includes showing the result.
    window.repaint();
    QApplication::processEvents();
    const double open = Seconds(Clock::now() - openStart);

    const DriveResult plain = Drive(window);
    // Turned between the two drives, so work done inside this call falls into neither measurement.
    window.optPaintDir->SetItemIndex(static_cast<int>(kw::ResultTurn::Right90));
    const DriveResult turned = Drive(window);

    // The same picture with a profile: its views convert what they draw.
    {
        kw::TABitmap tagged;
        if (!kw::ReadJpegFile(QFile::encodeName(picture).toStdString(), tagged, &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
            return 1;
        }
        // The profile is attached to the same picture and saved as a new JPEG; the user's file is
        // not touched.
        tagged.SetProfile(kw::ColourProfile(kw::test::DisplayP3Profile()));
        const QString taggedPath = QDir(settingsDir.path()).filePath(QStringLiteral("p3.jpg"));
        if (!kw::SaveJpegFile(QFile::encodeName(taggedPath).toStdString(), tagged, 90, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(taggedPath), error.c_str());
            return 1;
        }
        dialogs.picture = taggedPath;
    }
    // Back to the unturned state, so that the first tagged drive compares with the plain one.
    window.optPaintDir->SetItemIndex(static_cast<int>(kw::ResultTurn::None));
    window.mnuFileOpenClick();
    window.repaint();
    QApplication::processEvents();
    // Without the profile the last two drives would repeat the untagged case under the wrong
    // label, so the run ends before any figure is printed.
    if (window.SrcBitmap.Profile().Empty()) {
        std::fprintf(stderr, "the tagged picture opened without its profile\n");
        return 1;
    }
    const DriveResult tagged = Drive(window);
    window.optPaintDir->SetItemIndex(static_cast<int>(kw::ResultTurn::Right90));
    const DriveResult taggedTurned = Drive(window);

    std::printf("open_seconds %.4f\ncli_decode_compose_seconds %.4f\n", open, cli);
    std::printf("axis_steps_per_second %.2f\naxis_window_share %.4f\n", plain.perSecond, plain.windowShare);
    std::printf("axis_turned_steps_per_second %.2f\naxis_turned_window_share %.4f\n", turned.perSecond,
                turned.windowShare);
    std::printf("axis_tagged_steps_per_second %.2f\naxis_tagged_turned_steps_per_second %.2f\n", tagged.perSecond,
                taggedTurned.perSecond);
    return 0;
}
