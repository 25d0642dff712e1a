// SPDX-License-Identifier: GPL-3.0-or-later
// A long session of random user actions on the window (offscreen), with the window's invariants
// checked after every action: no flag left set, the result exactly the engine's for the current
// choices and mirror-symmetric, the views' rectangles consistent. The seed is fixed so that a
// failure repeats; KW_RANDOM_SESSION_ACTIONS makes the session longer, KW_RANDOM_SESSION_SEED
// tries another one.
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "app/QtEdge.h"
#include "app/ViewGeometry.h"
#include "controls/PictBtn.h"
#include "controls/SystemColors.h"
#include "files/AtomicFile.h"
#include "files/PictureFiles.h"
#include "imaging/Symmetry.h"
#include "util/VB.h"

#include "FakeDialogs.h"
#include "support/BmpBuilder.h"
#include "support/ScopedProgramDirectory.h"
#include "support/ScopedSeams.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Both warnings open a message that Loaded builds in full: the warning, CR LF, then the file's
// reason. Open expects the long one and Drop the short one, and CheckMessages compares the whole
// text exactly.
const QString kLongWarning = QStringLiteral("この画像ファイルは内部処理の都合で対応できないフォーマットです。");
const QString kShortWarning = QStringLiteral("この画像ファイルは対応できないフォーマットです。");

// An unset or empty variable, trailing characters or a negative number give the fallback, so "12x"
// and "-3" are ignored as a whole rather than read in part. "0" is accepted and makes a session of
// no actions.
long EnvironmentNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 ? value : fallback;
}

// A picture file the session may open, drop or fail on.
struct SessionFile
{
    std::string path;
    bool loads = false;
    TABitmap picture; // what loading it gives
    QString reason;   // the reason under the warning, for one that does not load
};

// A save that fails on the disk: the writer's seam plays a full disk in the middle of the file.
ssize_t FullDiskWrite(int, const void*, std::size_t)
{
    errno = ENOSPC;
    return -1;
}
int RealRename(const char* from, const char* to)
{
    return ::rename(from, to);
}
int RealOpenTemporary(char* pattern)
{
    // mkostemp fills in the pattern in place, so the caller finds the name of the created file in
    // its own buffer.
    return ::mkostemp(pattern, O_CLOEXEC);
}
ssize_t RealWrite(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}
// The session saves hundreds of files that nobody needs on the disk: waiting for each to reach it
// would make the session slow on a busy machine and test nothing of the window.
int NoSync(int)
{
    return 0;
}
// The members are given by position: write, sync, rename, open temporary. With the full disk just
// the write is replaced by a failing one, so the temporary file is still really created and the
// failure comes after that.
constexpr FileWriteOps kFullDisk{&FullDiskWrite, &NoSync, &RealRename, &RealOpenTemporary};
constexpr FileWriteOps kUnsynced{&RealWrite, &NoSync, &RealRename, &RealOpenTemporary};

// The sizes are compared first, which keeps the index valid in both pictures. The default mask
// compares all 32 bits; callers pass 0xFFFFFF where the top byte may differ, such as a picture
// that went through a file or the clipboard.
bool SameBits(const TABitmap& a, const TABitmap& b, std::uint32_t mask = 0xFFFFFFFFu)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (std::size_t i = 0; i < a.PixelCount(); ++i)
        if ((a.Bits()[i] & mask) != (b.Bits()[i] & mask))
            return false;
    return true;
}

class RandomSession : public testing::Test
{
protected:
    // A failed ASSERT inside MakeFiles returns from MakeFiles alone, but googletest then skips the
    // test body, so no session runs on a half-made file list. The clipboard is shared by the whole
    // process and is cleared of what an earlier test left there.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QGuiApplication::clipboard()->clear();
        MakeFiles();
    }

    std::string Path(const std::string& name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // The colours are seeded from the size and not from the session's seed, so 40 x 30 uses 40030
    // in every run, and the BMP and the JPEG of one size start from the same picture.
    TABitmap Pattern(int width, int height)
    {
        TABitmap picture(width, height);
        std::uniform_int_distribution<std::uint32_t> any(0, 0xFFFFFF);
        std::mt19937 colours(static_cast<std::uint32_t>(width * 1000 + height));
        const std::uint32_t a = any(colours), b = any(colours);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.SetPixel(x, y, ((x * 31 + y * 17) % 7 < 3 ? a : b) ^ static_cast<std::uint32_t>(x << 16 | y));
        return picture;
    }

    // Fills m_files in a fixed order: two files, BMP then JPEG, for each of the eight sizes, then
    // the five that fail. Both the random picks and the first test address files by index, so
    // inserting or reordering sizes changes a seed's session and moves entries 10 and 12.
    void MakeFiles()
    {
        struct Size
        {
            int w, h;
        };
        const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {17, 11}, {40, 30}, {33, 48}};
        for (const Size& s : sizes) {
            for (const char* extension : {".bmp", ".jpg"}) {
                SessionFile file;
                file.path = Path("p" + std::to_string(s.w) + "x" + std::to_string(s.h) + extension);
                std::string error;
                const TABitmap picture = Pattern(s.w, s.h);
                const bool saved = std::string(extension) == ".bmp" ? SaveBmpFile(file.path, picture, &error)
                                                                    : SaveJpegFile(file.path, picture, 85, &error);
                ASSERT_TRUE(saved) << error;
                // The expected picture is what the loader gives back and not the pattern, because
                // JPEG is lossy and would not return the same pixels.
                ASSERT_TRUE(LoadPictureFile(file.path, file.picture, &error)) << error;
                file.loads = true;
                m_files.push_back(std::move(file));
            }
        }
        // Files that do not load: bytes that are no picture, a header cut short, nothing at all,
        // a folder and a name that names nothing.
        test::WriteFile(Path("broken.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
        test::WriteFile(Path("cut.bmp"), {'B', 'M', 0x40, 0, 0, 0});
        test::WriteFile(Path("empty.bmp"), {});
        fs::create_directory(Path("folder.jpg"));
        // Each reason must match the message box to the letter. missing.bmp is listed without
        // being created, and the texts in English brackets for the folder and the missing file are
        // the system's own error texts.
        const std::pair<const char*, QString> failing[] = {
            {"broken.jpg", QStringLiteral("JPEG ファイルではありません")},
            {"cut.bmp", QStringLiteral("ファイルが壊れています (Bitmap image is not valid)")},
            {"empty.bmp", QStringLiteral("ファイルが空です")},
            {"folder.jpg", QStringLiteral("ファイルを読めません (Is a directory)")},
            {"missing.bmp", QStringLiteral("ファイルを読めません (No such file or directory)")},
        };
        for (const auto& [name, reason] : failing)
            m_files.push_back({Path(name), false, {}, reason});
        fs::create_directory(Path("saved"));
    }

    // Declared before m_programDirectory, whose initializer takes its path, and therefore
    // destroyed after it. The tests create the window as a local, so it is gone before the dialogs
    // and the directory are.
    QTemporaryDir m_dir;
    test::ScopedProgramDirectory m_programDirectory{m_dir.path()};
    test::FakeDialogs dialogs;
    std::vector<SessionFile> m_files;
};

// What the test knows the window should hold.
struct Model
{
    // Turns true with the first successful load or paste and stays so, since a later failed load
    // keeps the picture the window had.
    bool loaded = false;
    TABitmap source;
};

// Act performs one action and records what should follow from it, in the model, the expected
// messages and sometimes an extra check; Check then compares the window with that record. They
// must be called in turn, as the next Act discards the expectations of the one before. The window,
// the dialogs and the file list are held by reference and must outlive the session.
class Session
{
public:
    Session(TfrmMain& w, test::FakeDialogs& dialogs, const std::vector<SessionFile>& files, std::uint32_t seed,
            std::string saveDir, std::string settingsPath)
        : m_w(w)
        , m_dialogs(dialogs)
        , m_files(files)
        , m_random(seed)
        , m_saveDir(std::move(saveDir))
        , m_settingsPath(std::move(settingsPath))
    {
    }

    // Runs one random action; answers what it did, for the failure report.
    std::string Act()
    {
        // Cleared here and not in the single actions, because an action that runs inside another
        // one adds its messages to the same list.
        m_expectedMessages.clear();
        m_extraCheck = {};
        // About 5 in 100 actions load during a change and 5 in 100 of the rest nest two changes.
        // The remaining 90 or so go to the switch, where opening, the track bars and the angle
        // text have two of the 17 numbers each.
        if (Chance(5))
            return LoadDuringComposition();
        if (Chance(5))
            return ChangeDuringComposition();
        switch (Pick(17)) {
        case 0:
        case 1:
            return Open();
        case 2:
            return Drop();
        case 3:
            return Paste();
        case 4:
        case 5:
            return TrackBar();
        case 6:
            return Click();
        case 7:
            return Direction();
        case 8:
        case 9:
            return AngleText();
        case 10:
            return Arrow();
        case 11:
            return Colour();
        case 12:
            return Turn();
        case 13:
            return Save();
        case 14:
            return SettingsRoundTrip();
        case 15:
            return Resize();
        default:
            return Quality();
        }
    }

    // Every invariant; answers the first one broken, or an empty text.
    std::string Check()
    {
        // Work still waiting in the event queue is delivered first, so that the flags and pictures
        // are judged once the window has come to rest.
        QApplication::processEvents();
        TfrmMain& w = m_w;
        std::ostringstream problem;
        if (w.Composing)
            return "Composing is left set";
        if (w.InChange)
            return "InChange is left set";
        // NoImage and loaded are opposites, so it is their being equal that is the error. Before
        // the first successful load NoImage has to stay true even after failed attempts.
        if (w.NoImage == m_model.loaded)
            return std::string("NoImage is ") + (w.NoImage ? "true" : "false") + " after a load that " +
                   (m_model.loaded ? "succeeded" : "failed");
        if (!w.StatusPanel0->text().isEmpty())
            return "the status panel still says " + w.StatusPanel0->text().toStdString();
        if (w.cursor().shape() != Qt::ArrowCursor)
            return "the busy cursor is left";
        // Messages come before the extra check, so a save that unexpectedly showed an error is
        // reported by its box before the extra check tries to read the file.
        if (const std::string messages = CheckMessages(); !messages.empty())
            return messages;
        if (m_extraCheck)
            if (std::string extra = m_extraCheck(); !extra.empty())
                return extra;
        if (std::string views = CheckViews(); !views.empty())
            return views;
        if (!m_model.loaded)
            return {};
        if (!SameBits(w.SrcBitmap, m_model.source, 0xFFFFFF))
            return "the source is not the picture last loaded";
        return CheckResult();
    }

private:
    // Gives 0 to n - 1, so n must be at least 1. Every random choice of the session draws from the
    // one generator, which is why a seed repeats it; an added or removed draw changes everything
    // that follows.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool Chance(int percent) { return Pick(100) < percent; }

    std::string Open()
    {
        const SessionFile& file = m_files[static_cast<std::size_t>(Pick(static_cast<int>(m_files.size())))];
        if (Chance(5)) {
            // The answer is queued before the click because the menu handler asks for it while it
            // runs. A cancelled dialog leaves model and expected messages untouched, so Check
            // demands that nothing has changed.
            m_dialogs.openAnswers.push_back(std::nullopt);
            m_w.mnuFileOpenClick();
            return "open, cancelled";
        }
        m_dialogs.openAnswers.push_back(QString::fromStdString(file.path));
        m_w.mnuFileOpenClick();
        Loaded(file, kLongWarning);
        return "open " + file.path;
    }

    std::string Drop()
    {
        const SessionFile& file = m_files[static_cast<std::size_t>(Pick(static_cast<int>(m_files.size())))];
        std::vector<std::string> paths{file.path};
        if (Chance(30))
            paths.push_back(m_files.front().path); // only the first of several counts
        m_w.WMDropFiles(paths);
        Loaded(file, kShortWarning);
        return "drop " + file.path;
    }

    // A picture that arrives (dropped, pasted, opened) while a change composes: the composition lets
    // waiting events run, so the load runs inside it.
    std::string LoadDuringComposition()
    {
        bool ran = false;
        std::string inner;
        // The timer is set before the change starts, so its event is already waiting when the
        // composition lets events run. The kind of load is drawn only when the timer fires.
        QTimer::singleShot(0, &m_w, [this, &ran, &inner] {
            const int kind = Pick(3);
            inner = kind == 0 ? Drop() : kind == 1 ? Paste() : Open();
            ran = true;
        });
        const std::string outer = AnyChange();
        // The outer change may compose nothing, for instance when it picks the value already set,
        // and then the timer has not fired yet. Waiting for it also keeps the locals alive that
        // the lambda refers to.
        while (!ran)
            QApplication::processEvents();
        return outer + ", and inside it " + inner;
    }

    // A change that arrives while another one composes (a key typed while a big picture recomposes):
    // it is composed, with the latest state, once the running composition ends.
    std::string ChangeDuringComposition()
    {
        bool ran = false;
        std::string inner;
        QTimer::singleShot(0, &m_w, [this, &ran, &inner] {
            inner = AnyChange();
            ran = true;
        });
        const std::string outer = AnyChange();
        // As with a nested load, this covers an outer change that let no events run, and it must
        // finish before ran and inner go out of scope.
        while (!ran)
            QApplication::processEvents();
        return outer + ", and inside it " + inner;
    }

    // One change of the choices that compose.
    std::string AnyChange()
    {
        switch (Pick(6)) {
        case 0:
            return TrackBar();
        case 1:
            return Direction();
        case 2:
            return AngleText();
        case 3:
            return Colour();
        case 4:
            return Turn();
        default:
            return Arrow();
        }
    }

    // A failed load leaves the window with the picture it had.
    void Loaded(const SessionFile& file, const QString& warning)
    {
        if (file.loads) {
            m_model.loaded = true;
            m_model.source = file.picture;
        } else {
            // The model is left alone here, so the later checks still expect the previous picture,
            // or none at all.
            m_expectedMessages.push_back(warning + "\r\n" + file.reason);
        }
    }

    std::string Paste()
    {
        if (Chance(25)) {
            QGuiApplication::clipboard()->setText(QStringLiteral("text, not a picture"));
            m_w.mnuEditPasteClick(); // nothing to take: nothing changes
            return "paste text";
        }
        const int width = 1 + Pick(30), height = 1 + Pick(30);
        QImage image(width, height, QImage::Format_RGB32);
        // Sizes go up to 30, so x * 8 and y * 8 reach at most 232 and fit a colour byte. The blue
        // byte is drawn for each pixel, which makes one paste differ from the next even at the
        // same size.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x * 8, y * 8, Pick(256)));
        QGuiApplication::clipboard()->setImage(image);
        m_w.mnuEditPasteClick();
        // The expected picture is converted here, pixel by pixel, rather than with the program's
        // own code. The mask drops the opaque alpha that qRgb sets.
        TABitmap expected(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                expected.SetPixel(x, y, image.pixel(x, y) & 0xFFFFFF);
        m_model.loaded = true;
        m_model.source = std::move(expected);
        return "paste a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
    }

    std::string TrackBar()
    {
        TTrackBar* bar = Chance(50) ? m_w.trbHorizon : m_w.trbVertical;
        // Covers two positions below zero and one above the maximum: with Max() at 20 the draw is
        // 0 to 23 and the position -2 to 21. CheckResult reads Position() back, so what counts is
        // the value the bar holds, not the one asked for here. The bar may also be the one that
        // the current direction hides.
        const int position = Pick(bar->Max() + 4) - 2;
        bar->SetPosition(position);
        return std::string(bar == m_w.trbHorizon ? "trbHorizon" : "trbVertical") + " to " + std::to_string(position);
    }

    std::string Click()
    {
        m_w.paintboxSrc->grab(); // paints, so that the click meets the rectangle the user sees
        // Reaches five pixels before the view and up to four past its size: at a width of 100 the
        // draw is 0 to 109 and x is -5 to 104. No outcome is recorded for a click; the general
        // invariants must hold wherever it lands.
        const int x = Pick(m_w.paintboxSrc->width() + 10) - 5;
        const int y = Pick(m_w.paintboxSrc->height() + 10) - 5;
        m_w.paintboxSrcMouseDown(Chance(80) ? Qt::LeftButton : Qt::RightButton, x, y);
        return "click at " + std::to_string(x) + "," + std::to_string(y);
    }

    std::string Direction()
    {
        const int index = Pick(4);
        m_w.optSymDir->SetItemIndex(index);
        return "direction " + std::to_string(index);
    }

    std::string AngleText()
    {
        // Texts that stress the number parsing: empty, a lone sign, a full-width digit, trailing
        // letters, an exponent, inner and leading blanks, values beyond a full circle. No angle is
        // predicted here, as CheckResult works it out from the text that the box holds afterwards.
        static const char* const junk[] = {"",  "-",  "12a", "９",   "99999", "--5", " 7",  "3.9",  "-0",
                                           "0", "+4", "1e3", "-360", "360",   "abc", "4 5", "\t-12"};
        std::string text;
        if (Chance(50))
            text = junk[Pick(static_cast<int>(std::size(junk)))];
        else
            text = std::to_string(Pick(721) - 360);
        m_w.txtRotate->setText(QString::fromStdString(text));
        return "angle text \"" + text + "\"";
    }

    std::string Arrow()
    {
        const bool up = Chance(50);
        m_w.udRotate->Click(up ? TUpDown::Button::Up : TUpDown::Button::Down);
        return up ? "angle arrow up" : "angle arrow down";
    }

    std::string Colour()
    {
        static const TColor system[] = {clBtnFace, clWindow, clHighlight, cl3DDkShadow};
        std::optional<TColor> answer;
        // One draw in ten cancels the dialog, one gives a system colour, which CheckResult has to
        // resolve before comparing, and the other eight give a plain 24-bit colour.
        const int kind = Pick(10);
        if (kind == 0)
            answer = std::nullopt;
        else if (kind == 1)
            answer = system[Pick(4)];
        else
            answer = static_cast<TColor>(std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(m_random));
        m_dialogs.colorAnswers.push_back(answer);
        m_w.cmdBackColorClick();
        // An answer that was not asked for must not be left over for a later dialog, where it
        // would put the queue out of step with the actions.
        m_dialogs.colorAnswers.clear();
        return answer ? "colour " + std::to_string(*answer) : std::string("colour, cancelled");
    }

    std::string Turn()
    {
        const int index = Pick(4);
        m_w.optPaintDir->SetItemIndex(index);
        return "turn " + std::to_string(index);
    }

    // Kind 0 cancels, 1 names a folder that does not exist, 2 fills the disk, and 3 to 9 save
    // normally. The outcome is recorded as an expected message or as an extra check that Check
    // runs afterwards.
    std::string Save()
    {
        static const char* const extensions[] = {".jpg", ".png", ".bmp", ".jpeg", ""};
        const std::string extension = extensions[Pick(5)];
        const int kind = Pick(10);
        std::string name = m_saveDir + "/result" + extension;
        if (kind == 0) {
            m_dialogs.saveAnswers.push_back(std::nullopt);
            m_w.mnuFileSaveClick();
            m_dialogs.saveAnswers.clear();
            return "save, cancelled";
        }
        if (kind == 1)
            name = m_saveDir + "/no such folder/result" + extension;
        // Read before the click, since an earlier action may have saved under the same name and a
        // failed save has to leave that file as it was. A file that does not exist counts as empty
        // contents.
        const std::vector<std::uint8_t> before = fs::exists(name) ? test::ReadFile(name) : std::vector<std::uint8_t>{};
        {
            // Lives to the end of this block, so the full disk is meant for this one click and not
            // for the reading and saving that follow.
            std::optional<test::ScopedFileWriteOps> fullDisk;
            if (kind == 2)
                fullDisk.emplace(&kFullDisk);
            m_dialogs.saveAnswers.push_back(QString::fromStdString(name));
            m_w.mnuFileSaveClick();
        }
        m_dialogs.saveAnswers.clear();
        // Nothing is recorded as expected, so a message box shown by a save without a picture
        // fails the check.
        if (!m_model.loaded)
            return "save without a picture";

        const QString title = extension == ".jpg" || extension == ".jpeg" ? QStringLiteral("Jpegｾｰﾌﾞｴﾗｰ\r\n")
                              : extension == ".png" ? QStringLiteral("PNGｾｰﾌﾞｴﾗｰ\r\n")
                                                    : QStringLiteral("BMPｾｰﾌﾞｴﾗｰ\r\n");
        // A refused save names the file.
        const auto refused = [&](const char* reason) {
            return title + QString::fromStdString(name) + QStringLiteral(" に書き込めません (") + reason + ")";
        };
        // An empty result arises when the axis lies outside the rotated picture. It is tested
        // before the missing folder and the full disk because its reason is the one expected even
        // when one of those also applies.
        if (m_w.DstBitmap.Empty()) {
            m_expectedMessages.push_back(refused("Empty picture: nothing to write"));
            return "save " + name + " with an empty result";
        }
        if (kind == 1) {
            m_expectedMessages.push_back(refused("No such file or directory"));
            return "save into a missing folder";
        }
        if (kind == 2) {
            m_expectedMessages.push_back(refused("No space left on device"));
            // The lambda runs in Check, after this method has returned, so the name and the old
            // contents are captured by value.
            m_extraCheck = [this, name, before] {
                const std::vector<std::uint8_t> after =
                    fs::exists(name) ? test::ReadFile(name) : std::vector<std::uint8_t>{};
                return after == before ? std::string() : "a failed save changed " + name;
            };
            return "save " + name + " on a full disk";
        }
        m_extraCheck = [this, name, extension] {
            if (extension == ".png") {
                // The window reads no PNG of its own: the header's size is checked.
                const auto bytes = test::ReadFile(name);
                // PNG stores numbers with the highest byte first: the bytes 0, 0, 1, 44 make 256 +
                // 44 = 300.
                const auto be32 = [&](std::size_t at) {
                    return static_cast<int>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
                };
                // The width stands at byte 16 and the height at byte 20, after the 8-byte
                // signature and the header chunk's length and type. The length test comes first,
                // so a file shorter than 24 bytes is reported without reading past its end.
                if (bytes.size() < 24 || bytes[1] != 'P' || be32(16) != m_w.DstBitmap.Width() ||
                    be32(20) != m_w.DstBitmap.Height())
                    return "the saved " + name + " is no PNG of the result's size";
                return std::string();
            }
            // A name without extension is written as BMP; the reader goes by the extension.
            std::string readable = name;
            if (extension.empty()) {
                readable = name + "-copy.bmp";
                fs::copy_file(name, readable, fs::copy_options::overwrite_existing);
            }
            TABitmap back;
            std::string error;
            if (!LoadPictureFile(readable, back, &error))
                return "the saved " + name + " does not load: " + error;
            if (back.Width() != m_w.DstBitmap.Width() || back.Height() != m_w.DstBitmap.Height())
                return "the saved " + name + " has another size than the result";
            // Pixels are compared for BMP alone; a JPEG is lossy, so there the size has to be
            // enough.
            if ((extension == ".bmp" || extension.empty()) && !SameBits(back, m_w.DstBitmap, 0xFFFFFF))
                return "the saved " + name + " holds other pixels than the result";
            return std::string();
        };
        return "save " + name;
    }

    std::string SettingsRoundTrip()
    {
        const TColor colour = m_w.cmdBackColor->Color();
        const int quality = m_w.JpegQuality;
        if (!m_w.SaveSettings(m_settingsPath))
            return "the settings could not be saved";
        m_w.LoadSettings(m_settingsPath);
        // The colour is compared as stored, without resolving it, so a system colour has to come
        // back as that system colour and not as the plain colour it stands for at the moment.
        m_extraCheck = [this, colour, quality] {
            if (m_w.cmdBackColor->Color() != colour)
                return "the settings round trip changed the colour from " + std::to_string(colour) + " to " +
                       std::to_string(m_w.cmdBackColor->Color());
            if (m_w.JpegQuality != quality)
                return std::string("the settings round trip changed the JPEG quality");
            return std::string();
        };
        return "settings round trip";
    }

    std::string Resize()
    {
        // Widths from 300 to 999 and heights from 200 to 699. CheckViews then tests whether the
        // views followed.
        const int width = 300 + Pick(700), height = 200 + Pick(500);
        m_w.resize(width, height);
        return "resize to " + std::to_string(width) + "x" + std::to_string(height);
    }

    std::string Quality()
    {
        // Mixes plain numbers with zero, a negative, letters and an empty text. No message is
        // expected for any of them, so a box listed in the dialogs' messages fails the check.
        static const char* const typed[] = {"80", "1", "100", "0", "abc", "101", "-5", ""};
        const std::string text = typed[Pick(static_cast<int>(std::size(typed)))];
        m_dialogs.inputAnswers.push_back(QString::fromStdString(text));
        m_w.mnuFileSaveOptClick();
        m_dialogs.inputAnswers.clear();
        return "JPEG quality \"" + text + "\"";
    }

    // Looks just at the boxes added since the previous check and requires the same texts in the
    // same order. An unexpected box and a missing one are both errors, and two empty lists agree.
    std::string CheckMessages()
    {
        std::vector<QString> shown;
        for (std::size_t i = m_seenMessages; i < m_dialogs.messages.size(); ++i)
            shown.push_back(m_dialogs.messages[i].text);
        m_seenMessages = m_dialogs.messages.size();
        if (shown == m_expectedMessages)
            return {};
        std::string text = "boxes shown:";
        for (const QString& message : shown)
            text += " [" + message.toStdString() + "]";
        text += "; expected:";
        for (const QString& message : m_expectedMessages)
            text += " [" + message.toStdString() + "]";
        return text;
    }

    std::string CheckViews()
    {
        TfrmMain& w = m_w;
        // The source view fills the panel right of and below the track bars.
        const QRect box = w.paintboxSrc->geometry();
        // The view takes what its offset leaves of the panel: 300 wide with the view at x = 20
        // gives 280. When the panel is smaller than the offset the size must be 0 and not
        // negative.
        if (box.width() != std::max(w.pnlSrc->width() - box.x(), 0) ||
            box.height() != std::max(w.pnlSrc->height() - box.y(), 0))
            return "the source view does not fill its panel";
        if (!m_model.loaded)
            return {};
        // Grabbing paints the view, so SrcViewRect is compared after a paint at the present size
        // and with the present picture.
        w.paintboxSrc->grab();
        const ViewRect expected =
            FitRect(w.SrcBitmap.Width(), w.SrcBitmap.Height(), w.paintboxSrc->width(), w.paintboxSrc->height());
        const auto& r = w.SrcViewRect;
        if (r.left != expected.left || r.top != expected.top || r.width != expected.width ||
            r.height != expected.height)
            return "SrcViewRect is not where the picture is drawn";
        // Tested apart from the comparison above, because that one would also pass if FitRect
        // itself gave a rectangle outside the view.
        if (r.left < 0 || r.top < 0 || r.left + r.width > w.paintboxSrc->width() ||
            r.top + r.height > w.paintboxSrc->height())
            return "SrcViewRect reaches outside the source view";
        if (!w.paintboxSrc->isVisible() || !w.paintboxDst->isVisible())
            return "a view is hidden after a load";
        const bool horizontal = IsHorizontal(static_cast<SymDir>(w.optSymDir->ItemIndex()));
        // Exactly one bar may be visible. isVisible needs the whole window to be shown, which is
        // why the test calls show() before the session starts.
        if (w.trbHorizon->isVisible() != horizontal || w.trbVertical->isVisible() == horizontal)
            return "the track bar shown is not the direction's";
        return {};
    }

    std::string CheckResult()
    {
        TfrmMain& w = m_w;
        // The angle is worked out from the text in the box, the way the window is expected to read
        // it, with decimals cut off and not rounded: 3.9 counts as 3.
        const auto angle = static_cast<std::int32_t>(Val(w.txtRotate->text().toStdString()).ToTruncated());
        const TColor colour = ResolveSystemColor(w.cmdBackColor->Color());
        const auto dir = static_cast<SymDir>(w.optSymDir->ItemIndex());
        // Each mirror axis has its own bar, and the position of the bar that does not belong to
        // the direction must have no influence on the result.
        const int axis = IsHorizontal(dir) ? w.trbHorizon->Position() : w.trbVertical->Position();
        const ResultTurn turn = ResultTurnFromIndex(w.optPaintDir->ItemIndex());
        const std::string choices = " (angle " + std::to_string(angle) + ", colour " + std::to_string(colour) +
                                    ", direction " + std::to_string(static_cast<int>(dir)) + ", axis " +
                                    std::to_string(axis) + ", turn " + std::to_string(static_cast<int>(turn)) + ")";
        TABitmap rot;
        BuildRotatedSource(w.SrcBitmap, angle, colour, rot);
        // Compared before the result, so a wrong angle or background colour is reported as such
        // and not as a composition error. All 32 bits must agree here.
        if (!SameBits(rot, w.RotBitmap))
            return "the rotated source is not the engine's for the current choices" + choices;
        // An axis outside the rotated picture leaves nothing to mirror. The window must then hold
        // an empty result, not one kept from earlier choices.
        if (!AxisInside(rot.Width(), rot.Height(), dir, axis)) {
            if (!w.DstBitmap.Empty())
                return "a result is shown although the axis is outside the picture" + choices;
            return {};
        }
        TABitmap expected;
        // Composed from the test's own rotated picture, so the expected result does not depend on
        // anything the window kept from earlier actions.
        kw::ComposeResult(rot, dir, axis, turn, expected);
        if (!SameBits(expected, w.DstBitmap))
            return "the result is not the engine's for the current choices" + choices;
        // The one-pass plan composes the same picture from the source.
        const SamplePlan plan = PlanComposition(w.SrcBitmap, {angle, colour, dir, axis, turn});
        TABitmap planned(plan.Width(), plan.Height());
        plan.Render(planned);
        if (!SameBits(planned, w.DstBitmap))
            return "the one-pass composition differs from the window's result" + choices;
        // Mirror symmetry, checked directly: left-right for a horizontal mirror unless a quarter turn
        // made it top-bottom, and the other way round.
        const bool quarter = turn == ResultTurn::Right90 || turn == ResultTurn::Left90;
        // True when exactly one of the two holds: a horizontal mirror without a quarter turn, or a
        // vertical one with it. A horizontal mirror turned by 90 degrees gives false, and rows are
        // compared from top to bottom.
        const bool leftRight = IsHorizontal(dir) != quarter;
        const TABitmap& d = w.DstBitmap;
        for (int y = 0; y < d.Height(); ++y)
            for (int x = 0; x < d.Width(); ++x) {
                // In a width of 6, column 1 is paired with column 4. In an odd width such as 5 the
                // middle column, 2, is paired with itself.
                const int mx = leftRight ? d.Width() - 1 - x : x;
                const int my = leftRight ? y : d.Height() - 1 - y;
                if (d.Pixel(x, y) != d.Pixel(mx, my))
                    return "the result is not mirror-symmetric at " + std::to_string(x) + "," + std::to_string(y) +
                           choices;
            }
        return {};
    }

    TfrmMain& m_w;
    test::FakeDialogs& m_dialogs;
    const std::vector<SessionFile>& m_files;
    std::mt19937 m_random;
    std::string m_saveDir;
    std::string m_settingsPath;
    Model m_model;
    std::vector<QString> m_expectedMessages;
    // Starts at 0, so a box shown while the window was being opened, before the first action,
    // already fails the first check.
    std::size_t m_seenMessages = 0;
    // Set by actions whose outcome needs more than the general invariants, such as a save. It is
    // empty for the others, and Check tests for that before calling it.
    std::function<std::string()> m_extraCheck;
};

// What the session found: a picture dropped while a change composes (the composition lets waiting
// events run) found the track bar handlers' guards set, so the new picture was never composed and
// the old result, or one made with the old picture's axis, stayed on screen.
TEST_F(RandomSession, APictureDroppedWhileAChangeComposesIsComposed)
{
    auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{});
    w->FormActivate();
    const SessionFile& first = m_files[12];  // 40 x 30
    const SessionFile& second = m_files[10]; // 17 x 11
    ASSERT_EQ(first.picture.Width(), 40);
    ASSERT_EQ(second.picture.Width(), 17);
    w->WMDropFiles({first.path});
    // Queued before the colour is chosen, so the drop is waiting when the colour's composition
    // lets events run and arrives in the middle of it.
    QTimer::singleShot(0, w.get(), [&] { w->WMDropFiles({second.path}); });
    dialogs.colorAnswers.push_back(0x123456);
    w->cmdBackColorClick();
    QApplication::processEvents();
    ASSERT_EQ(w->SrcBitmap.Width(), 17);
    EXPECT_FALSE(w->Composing || w->InChange);
    TABitmap expected;
    // The source can stand in for the rotated picture because this test sets no angle. Direction
    // and turn are likewise left as the window starts with them.
    kw::ComposeResult(w->SrcBitmap, SymDir::FromLeft, w->trbHorizon->Position(), ResultTurn::None, expected);
    // 8 is the middle of the new picture, 17 / 2 without the remainder. An axis still belonging to
    // the picture 40 wide would not agree.
    EXPECT_EQ(w->trbHorizon->Position(), 8);
    EXPECT_TRUE(SameBits(expected, w->DstBitmap)) << "the result is the new picture's";
}

TEST_F(RandomSession, ThousandsOfRandomActionsKeepTheWindowsInvariants)
{
    const auto seed = static_cast<std::uint32_t>(EnvironmentNumber("KW_RANDOM_SESSION_SEED", 20240611));
    const long actions = EnvironmentNumber("KW_RANDOM_SESSION_ACTIONS", 2000);
    auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{});
    w->resize(700, 450);
    w->show();
    w->FormActivate();
    QApplication::processEvents();

    // Stays in force until the test ends and so covers the session's ordinary saves.
    const test::ScopedFileWriteOps unsynced(&kUnsynced);
    Session session(*w, dialogs, m_files, seed, Path("saved"), Path("saved/settings.bak"));
    std::deque<std::string> recent; // the last actions, for the report
    for (long i = 0; i < actions; ++i) {
        recent.push_back(std::to_string(i) + ": " + session.Act());
        // Eight actions are kept for the report, the failing one last, as it is added before Check
        // runs.
        if (recent.size() > 8)
            recent.pop_front();
        const std::string problem = session.Check();
        if (!problem.empty()) {
            std::string history;
            for (const std::string& line : recent)
                history += "\n  " + line;
            // FAIL leaves the test at the first broken invariant, since later checks would start
            // from a window already in a wrong state. Seed and action number are what it takes to
            // repeat the run.
            FAIL() << "seed " << seed << ", action " << i << ": " << problem << "\nlast actions:" << history;
        }
    }
    // Closing hides the window but the unique_ptr still owns it, so ComposeCount can be read
    // afterwards.
    w->close();
    std::printf("random session: seed %u, %ld actions, %d compositions\n", seed, actions, w->ComposeCount());
}

} // namespace
} // namespace kw
