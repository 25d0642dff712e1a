// SPDX-License-Identifier: GPL-3.0-or-later
// The real kaleidoweaver-cli where its surroundings misbehave: an output folder that cannot be
// examined, a standard error nobody reads any more, inputs named twice, names that look like options.
#include "files/PictureFiles.h"
#include "support/BmpBuilder.h"
#include "support/FileContents.h"
#include "support/MemoryGroup.h"
#include "support/RunCli.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

using test::RunAs;
using test::RunOptions;
using test::RunResult;
using test::StartFailure;

class CliBatch : public test::TempDirTest
{
protected:
    std::string m_program = KW_CLI_PATH;

    void SetUp() override
    {
        TempDirTest::SetUp();
        // Another user may have to read the inputs.
        ::chmod(m_dir.c_str(), 0755);
    }

    // Runs the program with the arguments as bytes.
    RunResult RunCli(const std::vector<std::string>& arguments, bool closedErrors = false,
                     std::optional<RunAs> user = std::nullopt) const
    {
        return test::RunCli(m_program, arguments, RunOptions{.user = user, .closedErrors = closedErrors});
    }

    std::string WritePicture(const std::string& name, int w = 6, int h = 4) const
    {
        std::string error;
        EXPECT_TRUE(SaveBmpFile(Path(name), test::Numbered(w, h), &error)) << error;
        ::chmod(Path(name).c_str(), 0644);
        return Path(name);
    }

    // Every file below `dir` whose name starts with `prefix`, relative to the test's folder.
    std::vector<std::string> FilesUnder(const fs::path& dir, const std::string& prefix = {}) const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(fs::relative(it->path(), m_dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An output folder the program cannot look into or name ends the run with status 1 and the system's
// reason, in the batch form as in the two-argument form, and nothing is written.
struct UnusableFolderCase
{
    const char* name;
    const char* reason;
    bool locked; // the folder lies in a folder that only its owner may search
    std::string (*folder)(const fs::path& base);
};

const UnusableFolderCase kUnusableFolders[] = {
    {"InAFolderNobodyMaySearch", "Permission denied", true,
     [](const fs::path& base) { return (base / "locked" / "out").string(); }},
    {"ExistingInAFolderNobodyMaySearch", "Permission denied", true,
     [](const fs::path& base) { return (base / "locked" / "there").string(); }},
    {"NameLongerThanAFolderNameMayBe", "File name too long", false,
     [](const fs::path& base) { return (base / std::string(NAME_MAX + 1, 'n')).string(); }},
    {"PathLongerThanThePathLimit", "File name too long", false,
     [](const fs::path& base) {
         std::string path = base.string();
         while (path.size() <= PATH_MAX)
             path += "/deeper";
         return path;
     }},
};

void PrintTo(const UnusableFolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliUnusableFolder : public CliBatch, public testing::WithParamInterface<UnusableFolderCase>
{
};

TEST_P(CliUnusableFolder, EndsWithTheSystemsReason)
{
    const UnusableFolderCase& c = GetParam();
    std::optional<RunAs> user;
    if (c.locked) {
        // Root may search any folder: as root the program runs as an unprivileged user.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                GTEST_SKIP() << "running as root and there is no unprivileged user to run as";
            user = RunAs{nobody->pw_uid, nobody->pw_gid};
            m_program = CopyOfProgram(KW_CLI_PATH);
        }
        fs::create_directories(m_dir / "locked" / "there");
        ::chmod((m_dir / "locked").c_str(), 0600);
    }
    const std::string input = WritePicture("in.bmp");
    const std::string folder = c.folder(m_dir);

    const RunResult batch = RunCli({"--output-dir", folder, input}, false, user);
    const RunResult single = RunCli({input, folder + "/in.jpg"}, false, user);
    ::chmod((m_dir / "locked").c_str(), 0755);
    if (batch.startFailure == StartFailure::BecomeUser)
        GTEST_SKIP() << "the system does not let root take another user's identity here";
    if (batch.startFailure == StartFailure::Exec)
        GTEST_SKIP() << "the unprivileged user cannot reach the temporary folder " << m_dir;

    for (const RunResult* run : {&batch, &single}) {
        EXPECT_EQ(run->signal, 0) << run->err;
        EXPECT_EQ(run->exitStatus, 1) << run->err;
        EXPECT_NE(run->err.find(std::string(": ") + c.reason + "\n"), std::string::npos) << run->err;
    }
    EXPECT_NE(batch.err.find("kaleidoweaver-cli: " + folder + ": "), std::string::npos) << batch.err;
    std::vector<std::string> before =
        c.locked ? std::vector<std::string>{"in.bmp", "locked", "locked/there"} : std::vector<std::string>{"in.bmp"};
    if (user)
        before.insert(before.begin(), {"bin", "bin/kaleidoweaver-cli"});
    EXPECT_EQ(FilesUnder(m_dir), before) << "nothing is created";
}

INSTANTIATE_TEST_SUITE_P(CliBatch, CliUnusableFolder, testing::ValuesIn(kUnusableFolders),
                         [](const testing::TestParamInfo<UnusableFolderCase>& p) { return p.param.name; });

// Standard error closed by its reader (as "2>&1 | head -2" closes it), or not open at all ("2>&-"): the
// messages stop, the work goes on, the status tells how the pictures went, no temporary file is left
// behind, and no message lands in a picture (a file opened with a closed descriptor 2 would take its
// number).
struct ClosedErrorsCase
{
    const char* name;
    std::vector<std::string> inputs; // "" stands for an input that cannot be read
    bool batch;
    int status;
    bool descriptorClosed = false; // descriptor 2 closed, rather than a pipe whose reader went
};

const ClosedErrorsCase kClosedErrors[] = {
    {"BatchWithAnUnreadableInputFirst", {"", "a", "b", "c", "d"}, true, 1},
    {"BatchThatSucceeds", {"a", "b", "c"}, true, 0},
    {"SingleUnreadableInput", {""}, false, 1},
    {"BatchWithoutDescriptor2", {"a", "b", "", "c", "d", "", "e", "f", "", "g", "h", ""}, true, 1, true},
    {"SingleWithoutDescriptor2", {"a"}, false, 0, true},
};

void PrintTo(const ClosedErrorsCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliClosedErrors : public CliBatch, public testing::WithParamInterface<ClosedErrorsCase>
{
};

TEST_P(CliClosedErrors, StopTheMessagesNotTheWork)
{
    const ClosedErrorsCase& c = GetParam();
    std::vector<std::string> arguments;
    if (c.batch)
        arguments = {"--output-dir", Path("out")};
    std::vector<std::string> expected;
    int broken = 0;
    for (const std::string& stem : c.inputs) {
        if (stem.empty()) {
            const std::string name = "broken" + std::to_string(broken++) + ".jpg";
            test::WriteFile(Path(name), {0xFF, 0xD8, 0xFF, 0x00, 0x12});
            arguments.push_back(Path(name));
            continue;
        }
        arguments.push_back(WritePicture(stem + ".bmp", 200, 150));
        expected.push_back("out/" + stem + ".jpg");
    }
    if (!c.batch) {
        arguments.push_back(Path("out/single.jpg"));
        fs::create_directories(m_dir / "out");
        if (!expected.empty())
            expected = {"out/single.jpg"};
    }

    const RunResult run = test::RunCli(m_program, arguments,
                                       RunOptions{.closedErrors = !c.descriptorClosed, .noErrors = c.descriptorClosed});

    EXPECT_EQ(run.signal, 0) << "ended by signal " << strsignal(run.signal);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(FilesUnder(m_dir / "out"), expected);
    EXPECT_EQ(FilesUnder(m_dir, ".kaleidoweaver-"), std::vector<std::string>{});
    for (const std::string& output : expected) {
        TABitmap written;
        std::string error;
        EXPECT_TRUE(LoadPictureFile(Path(output), written, &error)) << output << ": " << error;
        EXPECT_EQ(written.Width(), 198) << output; // mirrored at the middle, (200 - 1) div 2
        const std::vector<std::uint8_t> bytes = test::ReadFile(Path(output));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("kaleidoweaver"), std::string::npos)
            << output << " holds a message";
    }
}

INSTANTIATE_TEST_SUITE_P(CliBatch, CliClosedErrors, testing::ValuesIn(kClosedErrors),
                         [](const testing::TestParamInfo<ClosedErrorsCase>& p) { return p.param.name; });

// An input named more than once (by the same name, another spelling or a link of the same name) is
// written once; the repetition is no failure.
struct DuplicateCase
{
    const char* name;
    std::vector<std::string> inputs; // relative to the test's folder
    int status;
    const char* summary;
    std::vector<std::string> written;
};

const DuplicateCase kDuplicates[] = {
    {"SameName", {"a.bmp", "b.bmp", "a.bmp"}, 0, "2 written, 1 duplicates skipped\n", {"out/a.jpg", "out/b.jpg"}},
    {"OtherSpellingAndLink",
     {"a.bmp", "sub/../a.bmp", "link/a.bmp", "a.bmp"},
     0,
     "1 written, 3 duplicates skipped\n",
     {"out/a.jpg"}},
    {"WithAFailure",
     {"missing.bmp", "a.bmp", "missing.bmp", "a.bmp"},
     1,
     "1 written, 1 failed, 2 duplicates skipped\n",
     {"out/a.jpg"}},
    // Two files of one stem are not one input: the second would replace the first's result.
    {"TwoFilesOfOneStem", {"a.bmp", "sub/a.bmp"}, 1, "1 written, 1 failed\n", {"out/a.jpg"}},
};

void PrintTo(const DuplicateCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliDuplicates : public CliBatch, public testing::WithParamInterface<DuplicateCase>
{
};

TEST_P(CliDuplicates, AreWrittenOnceAndCountedApart)
{
    const DuplicateCase& c = GetParam();
    WritePicture("a.bmp");
    WritePicture("b.bmp");
    fs::create_directories(m_dir / "sub");
    WritePicture("sub/a.bmp", 3, 3);
    fs::create_directories(m_dir / "link");
    fs::create_symlink(m_dir / "a.bmp", m_dir / "link" / "a.bmp");
    std::vector<std::string> arguments{"--output-dir", Path("out")};
    for (const std::string& input : c.inputs)
        arguments.push_back(Path(input));

    const RunResult run = RunCli(arguments);

    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_NE(run.err.find(std::string("kaleidoweaver-cli: ") + c.summary), std::string::npos) << run.err;
    EXPECT_EQ(FilesUnder(m_dir / "out"), c.written);
}

INSTANTIATE_TEST_SUITE_P(CliBatch, CliDuplicates, testing::ValuesIn(kDuplicates),
                         [](const testing::TestParamInfo<DuplicateCase>& p) { return p.param.name; });

// An argument that is no option the program knows is quoted exactly as it was typed, so that a file
// whose name begins with "-" is recognisable in the message.
TEST_F(CliBatch, UnknownOptionsAreQuotedAsTyped)
{
    const std::string input = WritePicture("in.bmp");
    for (const std::string typed : {"-dash.jpg", "-x", "--mirror", "--mirror=3"}) {
        const RunResult run = RunCli({typed, input, Path("out.jpg")});
        EXPECT_EQ(run.exitStatus, 2) << typed;
        EXPECT_EQ(run.err.rfind("kaleidoweaver-cli: Unknown option '" + typed + "'.\n", 0), 0u) << run.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.jpg")));
}

// Standard input through a pipe is read in blocks of its own, never in two copies at once: in a memory group of
// 300 MiB, 160 MiB of data (no picture) are read whole and refused as no picture, not killed; data past what the
// group leaves is refused with the sizes, also not killed.
TEST_F(CliBatch, StandardInputIsReadWithinTheMemoryOfItsGroup)
{
    std::string why;
    const auto group = test::MemoryGroup::Make(std::uint64_t{300} << 20, &why);
    if (!group)
        GTEST_SKIP() << "no memory group: " << why;
    const struct
    {
        std::size_t bytes;
        const char* said;
    } cases[] = {
        {std::size_t{160} << 20, "standard input: cannot read: "},
        {std::size_t{340} << 20, "standard input: cannot read: The data is larger than the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const RunResult run =
            test::RunCli(m_program, {"-", Path("out.bmp")},
                         RunOptions{.input = std::string(c.bytes, 'x'), .memoryGroup = group->ProcsFile()});
        EXPECT_EQ(run.signal, 0) << "killed: " << run.Describe();
        EXPECT_EQ(run.exitStatus, 1) << run.Describe();
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace kw
