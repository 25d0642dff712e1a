// SPDX-License-Identifier: GPL-3.0-or-later
// The window's writes (a picture saved from the menu, the settings file written at closing) on a
// failing disk. The faults come through the writer's seam; a folder without write permission is
// also tried for real. Each failure must leave the old file byte for byte, no temporary file, the
// specified box with the system's reason, and a window that goes on working.
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "files/AtomicFile.h"
#include "files/PictureFiles.h"

#include "app/FakeDialogs.h"
#include "support/BmpBuilder.h"
#include "support/ScopedProgramDirectory.h"
#include "support/ScopedSeams.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The fault the seam plays: which call fails, with which reason, after how many bytes.
enum class Call
{
    None,
    OpenTemporary,
    Write,
    Sync,
    Rename,
};

struct Fault
{
    Call call = Call::None;
    int reason = 0;
    long budget = 0; // bytes written before a failing write
};

Fault g_fault;

ssize_t FaultyWrite(int fd, const void* data, std::size_t size)
{
    if (g_fault.call == Call::Write) {
        if (g_fault.budget <= 0) {
            errno = g_fault.reason;
            return -1;
        }
        size = std::min<std::size_t>(size, static_cast<std::size_t>(g_fault.budget)); // a short write first
        g_fault.budget -= static_cast<long>(size);
    }
    return ::write(fd, data, size);
}

int FaultySync(int fd)
{
    if (g_fault.call == Call::Sync) {
        errno = g_fault.reason;
        return -1;
    }
    return ::fdatasync(fd);
}

int FaultyRename(const char* from, const char* to)
{
    if (g_fault.call == Call::Rename) {
        errno = g_fault.reason;
        return -1;
    }
    return ::rename(from, to);
}

int FaultyOpenTemporary(char* pattern)
{
    if (g_fault.call == Call::OpenTemporary) {
        errno = g_fault.reason;
        return -1;
    }
    return ::mkostemp(pattern, O_CLOEXEC);
}

constexpr FileWriteOps kFaultyOps{&FaultyWrite, &FaultySync, &FaultyRename, &FaultyOpenTemporary};

enum class Target
{
    Jpeg,
    Png,
    Bmp,
    Settings,
};

enum class Old
{
    File,      // an earlier save exists
    None,      // nothing of that name yet
    Directory, // the name is a folder's
};

struct FaultCase
{
    const char* name;
    Fault fault;
    Old old = Old::File;
    bool savedInPlace = false; // the folder takes no new file, the old one is written over in place
};

const FaultCase kFaults[] = {
    {"DiskFullAtOpen", {Call::OpenTemporary, ENOSPC}},
    {"DiskFullMidway", {Call::Write, ENOSPC, 40}},
    {"WriteFailsAfter40Bytes", {Call::Write, EIO, 40}},
    {"WriteFailsAtOnce", {Call::Write, EIO, 0}},
    {"NoWritePermission", {Call::OpenTemporary, EACCES}, Old::None},
    {"ReadOnlyFileSystem", {Call::OpenTemporary, EROFS}},
    {"RenameFails", {Call::Rename, EXDEV}},
    {"SyncFails", {Call::Sync, EIO}},
    {"TargetIsADirectory", {}, Old::Directory},
    {"DirectoryTakesNoNewFile", {Call::OpenTemporary, EACCES}, Old::File, true},
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

const Target kTargets[] = {Target::Jpeg, Target::Png, Target::Bmp, Target::Settings};

const char* TargetName(Target target)
{
    switch (target) {
    case Target::Jpeg:
        return "Jpeg";
    case Target::Png:
        return "Png";
    case Target::Bmp:
        return "Bmp";
    default:
        return "Settings";
    }
}

void PrintTo(Target target, std::ostream* out)
{
    *out << TargetName(target);
}

class WindowWrites : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { g_fault = {}; }

    std::unique_ptr<TfrmMain> Window()
    {
        auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{});
        w->resize(900, 600);
        w->FormActivate();
        return w;
    }

    // Loads a small picture, so that saving has a result to write.
    void Load(TfrmMain& w)
    {
        TABitmap picture(20, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                picture.SetPixel(x, y, static_cast<std::uint32_t>((x * 12) << 16 | (y * 20) << 8 | 0x80));
        const std::string path = Path("source.bmp");
        std::string error;
        ASSERT_TRUE(SaveBmpFile(path, picture, &error)) << error;
        dialogs.openAnswers.push_back(QString::fromStdString(path));
        w.mnuFileOpenClick();
        ASSERT_FALSE(w.NoImage);
    }

    // Saves through the window as the user does: the menu for a picture, closing for the settings.
    void Save(TfrmMain& w, Target target, const std::string& path)
    {
        if (target == Target::Settings) {
            EXPECT_TRUE(w.FormCloseQuery()) << "closing is never refused";
            return;
        }
        dialogs.saveAnswers.push_back(QString::fromStdString(path));
        w.mnuFileSaveClick();
    }

    std::string TargetPath(Target target) const
    {
        switch (target) {
        case Target::Jpeg:
            return Path("result.jpg");
        case Target::Png:
            return Path("result.png");
        case Target::Bmp:
            return Path("result.bmp");
        default:
            return Path("Kaleidoweaver.bak");
        }
    }

    static QString ExpectedText(Target target, const std::string& path, int reason)
    {
        const QString why = QString::fromLocal8Bit(std::strerror(reason));
        const QString cannotWrite = QString::fromStdString(path) + QStringLiteral(" に書き込めません (") + why + ")";
        switch (target) {
        case Target::Jpeg:
            return QStringLiteral("Jpegｾｰﾌﾞｴﾗｰ\r\n") + cannotWrite;
        case Target::Png:
            return QStringLiteral("PNGｾｰﾌﾞｴﾗｰ\r\n") + cannotWrite;
        case Target::Bmp:
            return QStringLiteral("BMPｾｰﾌﾞｴﾗｰ\r\n") + cannotWrite;
        default:
            return QStringLiteral("ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ\r\n") + cannotWrite;
        }
    }

    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path().toStdString()))
            if (entry.path().filename().string().rfind(".kaleidoweaver-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    std::string Path(const std::string& name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // After a fault: nothing is left set, a save without faults works, and a change recomposes.
    void ExpectTheWindowGoesOn(TfrmMain& w, Target target, const std::string& path)
    {
        EXPECT_FALSE(w.Composing);
        EXPECT_FALSE(w.InChange);
        EXPECT_TRUE(w.StatusPanel0->text().isEmpty());
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
        const std::size_t shown = dialogs.messages.size();
        Save(w, target, path);
        EXPECT_EQ(dialogs.messages.size(), shown) << dialogs.messages.back().text.toStdString();
        if (target == Target::Settings) {
            const auto bytes = test::ReadFile(path);
            EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("JpegQuality=42"), std::string::npos);
        } else if (target == Target::Png) {
            // The window reads no PNG of its own: the size from the header is enough here.
            const auto bytes = test::ReadFile(path);
            ASSERT_GE(bytes.size(), 24u);
            EXPECT_EQ(bytes[1], 'P');
            const auto be32 = [&](std::size_t at) {
                return static_cast<int>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
            };
            EXPECT_EQ(be32(16), w.DstBitmap.Width());
            EXPECT_EQ(be32(20), w.DstBitmap.Height());
        } else {
            TABitmap back;
            std::string error;
            ASSERT_TRUE(LoadPictureFile(path, back, &error)) << error;
            EXPECT_EQ(back.Width(), w.DstBitmap.Width());
            EXPECT_EQ(back.Height(), w.DstBitmap.Height());
        }
        const int composed = w.ComposeCount();
        w.trbHorizon->SetPosition(w.trbHorizon->Position() == 5 ? 6 : 5);
        EXPECT_EQ(w.ComposeCount(), composed + 1);
        EXPECT_FALSE(w.DstBitmap.Empty());
        EXPECT_TRUE(Temporaries().empty());
    }

    QTemporaryDir m_dir;
    test::ScopedProgramDirectory m_programDirectory{m_dir.path()};
    test::FakeDialogs dialogs;
};

class WindowWriteFault : public WindowWrites, public testing::WithParamInterface<std::tuple<FaultCase, Target>>
{
};

TEST_P(WindowWriteFault, KeepsTheOldFileAndShowsTheReason)
{
    const FaultCase& c = std::get<0>(GetParam());
    const Target target = std::get<1>(GetParam());
    const std::string path = TargetPath(target);
    auto w = Window();
    Load(*w);
    switch (c.old) {
    case Old::File:
        Save(*w, target, path); // the earlier save, without faults
        ASSERT_TRUE(fs::is_regular_file(path));
        break;
    case Old::Directory:
        fs::create_directory(path);
        test::WriteFile(path + "/inside", {'k', 'e', 'e', 'p'});
        break;
    case Old::None:
        break;
    }
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
    const auto old = c.old == Old::File ? test::ReadFile(path) : std::vector<std::uint8_t>{};
    // What the new save writes differs from the old file.
    w->txtRotate->setText("30");
    w->JpegQuality = 42;

    g_fault = c.fault;
    {
        const test::ScopedFileWriteOps faults(&kFaultyOps);
        Save(*w, target, path);
    }

    EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
    if (c.savedInPlace) {
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
        EXPECT_NE(test::ReadFile(path), old) << "written in place";
    } else {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("エラー"));
        EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Error);
        const int reason = c.old == Old::Directory ? EISDIR : c.fault.reason;
        EXPECT_EQ(dialogs.messages[0].text.toStdString(), ExpectedText(target, path, reason).toStdString());
        switch (c.old) {
        case Old::File:
            EXPECT_EQ(test::ReadFile(path), old) << "the old file is byte for byte as it was";
            break;
        case Old::Directory:
            EXPECT_TRUE(fs::is_directory(path));
            EXPECT_EQ(test::ReadFile(path + "/inside"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
            fs::remove_all(path); // so that the next save can succeed
            break;
        case Old::None:
            EXPECT_FALSE(fs::exists(path));
            break;
        }
    }
    ExpectTheWindowGoesOn(*w, target, path);
}

INSTANTIATE_TEST_SUITE_P(WindowWrites, WindowWriteFault,
                         testing::Combine(testing::ValuesIn(kFaults), testing::ValuesIn(kTargets)),
                         [](const testing::TestParamInfo<std::tuple<FaultCase, Target>>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + TargetName(std::get<1>(p.param));
                         });

// Runs `body` with the permissions of an unprivileged user: as root (who passes every permission
// check) the process takes the identity of "nobody" for the while, keeping root's as the saved one
// to come back to. `folder` is where the body works: that user must be able to enter it (a
// temporary folder under root's home is not). Answers why the body did not run, or "" when it ran.
template <typename Body> std::string AsUnprivilegedUser(const std::string& folder, Body&& body)
{
    if (::geteuid() != 0) {
        body();
        return {};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return "running as root and there is no unprivileged user to run as";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    if (::setresgid(gid, gid, 0) != 0)
        return "the system does not let root take another user's identity here";
    if (::setresuid(uid, uid, 0) != 0) {
        [[maybe_unused]] const int back = ::setresgid(0, 0, 0);
        return "the system does not let root take another user's identity here";
    }
    const bool reachable = ::access(folder.c_str(), X_OK) == 0;
    if (reachable)
        body();
    const bool restored = ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0;
    EXPECT_TRUE(restored);
    return reachable ? std::string() : "\"nobody\" cannot reach the temporary folder " + folder;
}

// The real thing: a folder without write permission, enforced by the system.
TEST_F(WindowWrites, AFolderWithoutWritePermission)
{
    auto w = Window();
    Load(*w);
    const fs::path locked = fs::path(m_dir.path().toStdString()) / "locked";
    fs::create_directory(locked);
    const std::string kept = (locked / "kept.bmp").string();   // read-only, in a read-only folder
    const std::string open = (locked / "open.png").string();   // writable, in a read-only folder
    const std::string fresh = (locked / "fresh.jpg").string(); // not there yet
    const std::string settings = (locked / "Kaleidoweaver.bak").string();
    Save(*w, Target::Bmp, kept);
    Save(*w, Target::Png, open);
    ASSERT_TRUE(w->SaveSettings(settings));
    ASSERT_TRUE(dialogs.messages.empty());
    ::chmod(kept.c_str(), 0444);
    ::chmod(settings.c_str(), 0444);
    ::chmod(open.c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    const auto oldKept = test::ReadFile(kept);
    const auto oldOpen = test::ReadFile(open);
    const auto oldSettings = test::ReadFile(settings);
    w->txtRotate->setText("45");
    w->JpegQuality = 42;

    const std::string notRun = AsUnprivilegedUser(locked.string(), [&] {
        Save(*w, Target::Bmp, kept);
        Save(*w, Target::Jpeg, fresh);
        Save(*w, Target::Png, open);
        w->SaveSettings(settings);
    });
    ::chmod(locked.c_str(), 0755);
    if (!notRun.empty())
        GTEST_SKIP() << notRun;

    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].text, ExpectedText(Target::Bmp, kept, EACCES));
    EXPECT_EQ(dialogs.messages[1].text, ExpectedText(Target::Jpeg, fresh, EACCES));
    EXPECT_EQ(dialogs.messages[2].text, ExpectedText(Target::Settings, settings, EACCES));
    EXPECT_EQ(test::ReadFile(kept), oldKept);
    EXPECT_EQ(test::ReadFile(settings), oldSettings);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_NE(test::ReadFile(open), oldOpen) << "a writable file is written in place";
    EXPECT_TRUE(Temporaries().empty());
    ExpectTheWindowGoesOn(*w, Target::Jpeg, fresh);
}

} // namespace
} // namespace kw
