// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/AtomicFile.h"

#include "support/BmpBuilder.h"
#include "support/ScopedSeams.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public test::TempDirTest
{
protected:
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
};

TEST_F(AtomicFileTest, ReplacesTheFileKeepingItsPermissions)
{
    test::WriteFile(Path("f"), {'o', 'l', 'd'});
    ::chmod(Path("f").c_str(), 0640);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(Path("f"), "new", &error)) << error;
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "new");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFileTest, ASymbolicLinkKeepsPointingAtTheReplacedTarget)
{
    fs::create_directory(Path("real"));
    test::WriteFile(Path("real/f"), {'o', 'l', 'd'});
    fs::create_symlink("real/f", Path("link"));
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(Path("link"), "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(Text(test::ReadFile(Path("real/f"))), "new");
}

// The system calls that can fail, failed one at a time: the old file keeps its bytes, no temporary
// file is left, and the message is the system's own reason.
struct FaultCase
{
    const char* name;
    FileWriteOps ops;
    const char* reason;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

int g_writtenBytes = 0;

ssize_t WriteUntilFull(int fd, const void* data, std::size_t size)
{
    // The disk fills after 2 bytes, in the middle of the content.
    const std::size_t room = g_writtenBytes >= 2 ? 0 : std::min<std::size_t>(size, 2 - g_writtenBytes);
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    g_writtenBytes += static_cast<int>(room);
    return ::write(fd, data, room);
}

int FailSync(int)
{
    errno = EIO;
    return -1;
}

int FailRename(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

int ReadOnlyFileSystem(char*)
{
    errno = EROFS;
    return -1;
}

int FullAtOpen(char*)
{
    errno = ENOSPC;
    return -1;
}

int OpenTemporary(char* pattern)
{
    return ::mkostemp(pattern, O_CLOEXEC);
}

class WriteFaults : public AtomicFileTest, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(WriteFaults, KeepTheOldFileAndLeaveNoTemporary)
{
    g_writtenBytes = 0;
    test::WriteFile(Path("f"), {'o', 'l', 'd'});
    std::string error;
    {
        const test::ScopedFileWriteOps faults(&GetParam().ops);
        EXPECT_FALSE(WriteFileAtomically(Path("f"), "new content", &error));
    }
    EXPECT_EQ(error, GetParam().reason);
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, WriteFaults,
    testing::Values(
        FaultCase{"DiskFullInTheMiddle",
                  {&WriteUntilFull, &::fdatasync, &::rename, &OpenTemporary},
                  "No space left on device"},
        FaultCase{"DiskFullAtOpen", {&::write, &::fdatasync, &::rename, &FullAtOpen}, "No space left on device"},
        FaultCase{
            "ReadOnlyFileSystem", {&::write, &::fdatasync, &::rename, &ReadOnlyFileSystem}, "Read-only file system"},
        FaultCase{"SyncFails", {&::write, &FailSync, &::rename, &OpenTemporary}, "Input/output error"},
        FaultCase{"RenameFails", {&::write, &::fdatasync, &FailRename, &OpenTemporary}, "Invalid cross-device link"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST_F(AtomicFileTest, ATargetThatIsADirectoryIsRefused)
{
    fs::create_directory(Path("d"));
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(Path("d"), "x", &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(fs::is_directory(Path("d")));
}

int NoNewFilesHere(char*)
{
    errno = EACCES;
    return -1;
}

// A directory that takes no new file: an existing writable file is written in place, once the whole
// content is there; a new name there cannot be written at all.
TEST_F(AtomicFileTest, AFileInADirectoryWithoutRoomForNewFilesIsWrittenInPlace)
{
    test::WriteFile(Path("f"), {'o', 'l', 'd'});
    const FileWriteOps ops{&::write, &::fdatasync, &::rename, &NoNewFilesHere};
    const test::ScopedFileWriteOps noNewFiles(&ops);
    AtomicFile file(Path("f"));
    std::string error;
    ASSERT_TRUE(file.Open(&error)) << error;
    EXPECT_TRUE(file.InPlace());
    ASSERT_TRUE(file.Write("new ", 4, &error));
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "old") << "nothing is written before the whole content is there";
    ASSERT_TRUE(file.Write("bytes", 5, &error));
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "new bytes");
    EXPECT_FALSE(WriteFileAtomically(Path("other"), "x", &error));
    EXPECT_EQ(error, "Permission denied");
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

int NoRoomToReserve(int, off_t, off_t)
{
    return ENOSPC;
}

// An in-place write reserves the room for the whole new content before it writes a byte: where the
// disk has no room, the old file stays as it was; a shorter new content leaves no old bytes behind.
TEST_F(AtomicFileTest, AnInPlaceWriteReservesItsRoomFirst)
{
    struct Case
    {
        const char* name;
        int (*reserve)(int, off_t, off_t);
        const char* content;
        const char* reason; // nullptr: written
        const char* after;
    };
    const Case cases[] = {
        {"no room", &NoRoomToReserve, "a longer new content", "No space left on device", "old content"},
        {"shorter", nullptr, "new", nullptr, "new"},
        {"longer", nullptr, "a longer new content", nullptr, "a longer new content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(Path("f"), std::vector<std::uint8_t>{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'});
        FileWriteOps ops{&::write, &::fdatasync, &::rename, &NoNewFilesHere};
        ops.reserve = c.reserve;
        SetFileWriteOpsForTesting(&ops);
        std::string error;
        EXPECT_EQ(WriteFileAtomically(Path("f"), c.content, &error), c.reason == nullptr);
        SetFileWriteOpsForTesting(nullptr);
        if (c.reason) {
            EXPECT_EQ(error, c.reason);
        }
        EXPECT_EQ(Text(test::ReadFile(Path("f"))), c.after);
        EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
    }
}

int MayNotWrite(const char*, int)
{
    errno = EACCES;
    return -1;
}

// An existing file the user may not write (read-only, or another user's in a folder the user may
// write) is refused as a plain write would be, not replaced by a new file of the user's.
TEST_F(AtomicFileTest, AFileTheUserMayNotWriteIsRefused)
{
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    test::WriteFile(Path("f"), old);
    FileWriteOps ops{};
    ops.mayWrite = &MayNotWrite;
    SetFileWriteOpsForTesting(&ops);
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(Path("f"), "new", &error));
    SetFileWriteOpsForTesting(nullptr);
    EXPECT_EQ(error, "Permission denied");
    EXPECT_EQ(test::ReadFile(Path("f")), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});

    ::chmod(Path("f").c_str(), 0444);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write every file (the command-line tests try it as another user)";
    EXPECT_FALSE(WriteFileAtomically(Path("f"), "new", &error));
    EXPECT_EQ(error, "Permission denied");
    EXPECT_EQ(test::ReadFile(Path("f")), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

// A process stopped in the middle of a write leaves no temporary file: an unnamed one vanishes with
// the process whatever stops it, a named one (where the file system has no unnamed files) is removed
// by the handler of SIGINT, SIGTERM and SIGHUP, which then ends the process with 128 + the signal.
struct StopCase
{
    const char* name;
    int signal;
    bool named;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StoppedWrites : public AtomicFileTest, public testing::WithParamInterface<StopCase>
{
};

TEST_P(StoppedWrites, LeaveNoTemporaryFile)
{
    const StopCase& c = GetParam();
    test::WriteFile(Path("f"), {'o', 'l', 'd'});
    const FileWriteOps namedOnly{&::write, &::fdatasync, &::rename, &OpenTemporary};
    const auto stopInTheMiddle = [&] {
        if (c.named)
            SetFileWriteOpsForTesting(&namedOnly);
        AtomicFile file(Path("f"));
        std::string error;
        if (!file.Open(&error) || !file.Write("half", 4, &error))
            std::_Exit(3);
        ::raise(c.signal);
        std::_Exit(4);
    };
    if (c.signal == SIGKILL) {
        EXPECT_EXIT(stopInTheMiddle(), testing::KilledBySignal(SIGKILL), "");
    } else {
        EXPECT_EXIT(stopInTheMiddle(), testing::ExitedWithCode(128 + c.signal), "");
    }
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, StoppedWrites,
                         testing::Values(StopCase{"KilledUnnamed", SIGKILL, false},
                                         StopCase{"InterruptedUnnamed", SIGINT, false},
                                         StopCase{"InterruptedNamed", SIGINT, true},
                                         StopCase{"TerminatedNamed", SIGTERM, true},
                                         StopCase{"HungUpNamed", SIGHUP, true}),
                         [](const testing::TestParamInfo<StopCase>& p) { return p.param.name; });

// A link in a sticky folder that everybody may write (such as /tmp) is followed only where the
// system itself would follow it: when the link belongs to the writer or to the folder's owner.
// Otherwise another user could make the writer replace any file the writer may write.
TEST_F(AtomicFileTest, ALinkPlantedInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links and folders of another user's can only be made by root";
    constexpr uid_t kOther = 65534;
    const uid_t self = ::geteuid();
    struct Case
    {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", 01777, self, kOther, false},
        {"the writer's own link", 01777, self, self, true},
        {"the folder owner's link", 01777, kOther, kOther, true},
        {"a folder that is not sticky", 0777, self, kOther, true},
        {"a folder only its owner may write", 01755, self, kOther, true},
    };
    fs::create_directory(Path("private"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(Path("private/secret"), {'o', 'l', 'd'});
        fs::remove_all(Path("shared"));
        fs::create_directory(Path("shared"));
        ASSERT_EQ(::chown(Path("shared").c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(Path("shared").c_str(), c.folderMode), 0);
        fs::create_symlink(Path("private/secret"), Path("shared/out"));
        ASSERT_EQ(::lchown(Path("shared/out").c_str(), c.linkOwner, 0), 0);
        std::string error;
        EXPECT_EQ(WriteFileAtomically(Path("shared/out"), "new", &error), c.followed) << error;
        EXPECT_EQ(Text(test::ReadFile(Path("private/secret"))), c.followed ? "new" : "old");
        EXPECT_TRUE(fs::is_symlink(Path("shared/out")));
        if (!c.followed) {
            EXPECT_EQ(error, "Permission denied (a link that another user made in a shared folder is not followed)");
        }
    }
}

// Once the new file has its name, the folder is synced too: a save reported done survives a power
// loss under its new name.
struct SyncRecord
{
    bool renamed = false;
    std::vector<std::pair<dev_t, ino_t>> syncedAfterRename;
};
SyncRecord g_syncs;

int RecordRename(const char* from, const char* to)
{
    const int done = ::rename(from, to);
    g_syncs.renamed = done == 0;
    return done;
}

int RecordSync(int fd)
{
    struct stat st
    {
    };
    if (g_syncs.renamed && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        g_syncs.syncedAfterRename.emplace_back(st.st_dev, st.st_ino);
    return ::fsync(fd);
}

TEST_F(AtomicFileTest, TheFolderIsSyncedAfterTheRename)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new file");
        if (existing)
            test::WriteFile(Path("f"), {'o', 'l', 'd'});
        g_syncs = {};
        FileWriteOps ops{};
        ops.rename = &RecordRename;
        ops.fsync = &RecordSync;
        SetFileWriteOpsForTesting(&ops);
        std::string error;
        EXPECT_TRUE(WriteFileAtomically(Path("f"), "new", &error)) << error;
        SetFileWriteOpsForTesting(nullptr);
        struct stat folder
        {
        };
        ASSERT_EQ(::stat(m_dir.c_str(), &folder), 0);
        EXPECT_EQ(g_syncs.syncedAfterRename, (std::vector<std::pair<dev_t, ino_t>>{{folder.st_dev, folder.st_ino}}));
    }
}

TEST_F(AtomicFileTest, AnAbandonedWriteLeavesNothingBehind)
{
    test::WriteFile(Path("f"), {'o', 'l', 'd'});
    {
        AtomicFile file(Path("f"));
        std::string error;
        ASSERT_TRUE(file.Open(&error));
        ASSERT_TRUE(file.Write("half", 4, &error));
    }
    EXPECT_EQ(Text(test::ReadFile(Path("f"))), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"f"});
}

} // namespace
} // namespace kw
